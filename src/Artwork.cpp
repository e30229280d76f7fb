/*
 * Draws each picture pixel by pixel into a fresh ARGB32 image that starts fully transparent. The
 * glyph probes one shape test, OnCrossStroke, at shifted positions and takes the first match for a
 * pixel, while the icon is painted back to front, its later layers covering earlier ones.
 * ApplicationIcon only wraps the finished image.
 */
#include "Artwork.h"

#include <array>
#include <cstdlib>

namespace tallyspot {
namespace {

// Colours of the classic 16-colour palette.
constexpr QRgb kTransparent = 0x00000000;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kMaroon = 0xFF800000;
constexpr QRgb kGreen = 0xFF008000;
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kSilver = 0xFFC0C0C0;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kWhite = 0xFFFFFFFF;

// Each arm is three pixels wide: x - y stays near 0 on one diagonal and x + y near 17 on the
// other, since 3 + 14 = 17. (5, 6) passes the first test; (5, 8) gives 3 and 4 and fails both.
bool OnCrossStroke(int x, int y) {
  constexpr int kFirst = 3, kLast = 14;
  if (x < kFirst || x > kLast || y < kFirst || y > kLast) return false;
  return std::abs(x - y) <= 1 || std::abs(x + y - 17) <= 1;
}

}  // namespace

QImage ClearAllGlyph() {
  constexpr int kSize = 18;
  QImage glyph(kSize, kSize, QImage::Format_ARGB32);
  glyph.fill(kTransparent);
  auto stroke = [](int x, int y) { return OnCrossStroke(x, y); };
  auto near_stroke = [&](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (stroke(x + dx, y + dy)) return true;
      }
    }
    return false;
  };
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // The order matters: near_stroke also holds on the stroke itself, so red comes before the
      // outline, and the outline before the shadow.
      if (stroke(x, y)) {
        glyph.setPixel(x, y, kRed);
      } else if (near_stroke(x, y)) {
        glyph.setPixel(x, y, kMaroon);
      } else if (near_stroke(x - 1, y - 1)) {  // the shadow falls one pixel down and right
        glyph.setPixel(x, y, kGrey);
      }
    }
  }
  return glyph;
}

QImage ApplicationIconImage() {
  constexpr int kSize = 32;
  QImage icon(kSize, kSize, QImage::Format_ARGB32);
  icon.fill(kTransparent);

  // The picture: white, in a grey frame, with a silver shadow to the lower right.
  for (int y = 3; y <= 28; ++y) {
    for (int x = 1; x <= 29; ++x) {
      const bool frame = x == 1 || x == 29 || y == 3 || y == 28;
      icon.setPixel(x, y, frame ? kGrey : kWhite);
    }
  }
  for (int i = 2; i <= 30; ++i) icon.setPixel(i, 29, kSilver);
  for (int i = 4; i <= 29; ++i) icon.setPixel(30, i, kSilver);

  // Four markers, one of each class, each a filled disc with a black rim.
  struct Disc {
    int cx, cy;
    QRgb fill;
  };
  constexpr std::array<Disc, 4> kMarkers = {
      {{9, 10, kRed}, {21, 10, kGreen}, {9, 21, kBlue}, {21, 21, kBlack}}};
  for (const Disc& disc : kMarkers) {
    for (int y = disc.cy - 5; y <= disc.cy + 5; ++y) {
      for (int x = disc.cx - 5; x <= disc.cx + 5; ++x) {
        const int d2 = (x - disc.cx) * (x - disc.cx) + (y - disc.cy) * (y - disc.cy);
        // At offset (3, 2) the squared distance is 13, still fill; (4, 2) gives 20, rim; (4, 3)
        // gives 25 and keeps the picture's pixel.
        if (d2 <= 13) {
          icon.setPixel(x, y, disc.fill);
        } else if (d2 <= 20) {
          icon.setPixel(x, y, kBlack);
        }
      }
    }
  }
  return icon;
}

// QPixmap needs the application object, so call this only once that exists.
QIcon ApplicationIcon() {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(ApplicationIconImage()));
  return icon;
}

}  // namespace tallyspot

#include "imaging/MarkerFigure.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "imaging/BurnMarkers.h"

namespace tallyspot {
namespace {

constexpr Pixel kGround = MakePixel(10, 200, 30);
const Pixel kRed = PixelOfColor(ClassColor(MarkerClass::R));
const Pixel kGreen = PixelOfColor(ClassColor(MarkerClass::G));

// The figure as text, one character per pixel: '#' outline, 'o' fill, '.' untouched.
std::string Draw(std::int32_t size) {
  RasterImage raster(size, size, 24, kGround);
  BurnMarkers(raster, std::span<const Marker>(), 0, 0);
  const Marker m{0, 0, size, size, ClassColor(MarkerClass::R)};
  BurnMarkers(raster, std::span<const Marker>(&m, 1), 0, 0);
  std::string text;
  for (std::int32_t y = 0; y < size; ++y) {
    for (std::int32_t x = 0; x < size; ++x) {
      const Pixel p = raster.At(x, y);
      text += p == kBlack ? '#' : p == kRed ? 'o' : p == kGround ? '.' : '?';
    }
    text += '\n';
  }
  return text;
}

TEST(MarkerFigure, TwentyPixelsIsARoundDiscInsideATwoPixelRing) {
  const std::string expected =
      ".......######.......\n"
      ".....##########.....\n"
      "...####oooooo####...\n"
      "..###oooooooooo###..\n"
      "..##oooooooooooo##..\n"
      ".##oooooooooooooo##.\n"
      ".##oooooooooooooo##.\n"
      "##oooooooooooooooo##\n"
      "##oooooooooooooooo##\n"
      "##oooooooooooooooo##\n"
      "##oooooooooooooooo##\n"
      "##oooooooooooooooo##\n"
      "##oooooooooooooooo##\n"
      ".##oooooooooooooo##.\n"
      ".##oooooooooooooo##.\n"
      "..##oooooooooooo##..\n"
      "..###oooooooooo###..\n"
      "...####oooooo####...\n"
      ".....##########.....\n"
      ".......######.......\n";
  EXPECT_EQ(Draw(20), expected);
}

// Properties every size must have: symmetric both ways, every touched row one run with the
// fill inside it, an outline at least 2 pixels thick across every row and column that has a
// fill, and the square's corners left alone.
TEST(MarkerFigure, EverySizeIsSymmetricRingedAndInsideItsSquare) {
  for (std::int32_t size = 1; size <= 160; ++size) {
    SCOPED_TRACE("size " + std::to_string(size));
    const MarkerFigure figure(size);
    for (std::int32_t y = 0; y < size; ++y) {
      const FigureRow row = figure.Row(y);
      const FigureRow mirror = figure.Row(size - 1 - y);
      EXPECT_EQ(row.outer_begin, mirror.outer_begin);
      EXPECT_EQ(row.outer_end, mirror.outer_end);
      EXPECT_EQ(row.outer_begin, size - row.outer_end);
      EXPECT_LE(0, row.outer_begin);
      EXPECT_LE(row.outer_end, size);
      EXPECT_LE(row.outer_begin, row.inner_begin);
      EXPECT_LE(row.inner_end, row.outer_end);
      if (row.inner_begin < row.inner_end) {
        EXPECT_GE(row.inner_begin - row.outer_begin, 2);
        EXPECT_EQ(row.inner_begin, size - row.inner_end);
      }
    }
    EXPECT_EQ(figure.Row(size / 2).outer_begin, 0);  // the circle touches the square's sides
    if (size >= 6) {
      EXPECT_GT(figure.Row(0).outer_begin, 0);
    }
  }
  // A ring of 2 pixels leaves room for fill only from size 5.
  EXPECT_EQ(Draw(4).find('o'), std::string::npos);
  EXPECT_NE(Draw(5).find('o'), std::string::npos);
  EXPECT_EQ(Draw(1), "#\n");
}

TEST(MarkerFigure, TabledAndComputedRowsAgree) {
  // Sizes above the table are computed row by row; the two ways must give the same figure.
  const std::int32_t size = MarkerFigure::kMaxTabledSize;
  const MarkerFigure tabled(size);
  const MarkerFigure huge(std::numeric_limits<std::int32_t>::max());
  for (std::int32_t y : {0, 1, 17, size / 2, size - 1}) {
    const FigureRow row = tabled.Row(y);
    EXPECT_EQ(row.outer_end - row.outer_begin, size - 2 * row.outer_begin);
  }
  const FigureRow middle = huge.Row(std::numeric_limits<std::int32_t>::max() / 2);
  EXPECT_EQ(middle.outer_begin, 0);
  EXPECT_EQ(middle.outer_end, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(middle.inner_begin, 2);
}

// Sizes with a table are stamped from a sprite, larger ones run by run; both must draw what
// the rows say, clipped alike.
TEST(BurnMarkers, SpriteAndRunStampingDrawTheRows) {
  for (std::int32_t size : {37, MarkerFigure::kMaxTabledSize + 77}) {
    SCOPED_TRACE("size " + std::to_string(size));
    RasterImage picture(size - 10, size + 4, 24, kGround);
    const Marker m{-7, 3, size, size, ClassColor(MarkerClass::G)};
    BurnMarkers(picture, std::span<const Marker>(&m, 1), 0, 0);
    const MarkerFigure figure(size);
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
      const std::int32_t fy = y - 3;
      for (std::int32_t x = 0; x < picture.Width(); ++x) {
        const std::int32_t fx = x + 7;
        Pixel expected = kGround;
        if (fy >= 0 && fy < size) {
          const FigureRow row = figure.Row(fy);
          if (fx >= row.inner_begin && fx < row.inner_end) {
            expected = kGreen;
          } else if (fx >= row.outer_begin && fx < row.outer_end) {
            expected = kBlack;
          }
        }
        ASSERT_EQ(picture.At(x, y), expected) << "at " << x << "," << y;
      }
    }
  }
}

TEST(BurnMarkers, DrawsAtTheMarkerPlaceRelativeToThePicture) {
  // A marker of size 20 at left 95, top 40 over a picture scrolled to left -100 covers
  // columns 195..214 and rows 40..59 of the picture.
  RasterImage picture(300, 100, 24, kGround);
  const Marker m{95, 40, 20, 20, ClassColor(MarkerClass::G)};
  BurnMarkers(picture, std::span<const Marker>(&m, 1), -100, 0);
  EXPECT_EQ(picture.At(204, 50), kGreen);  // centre
  EXPECT_EQ(picture.At(195, 50), kBlack);  // left side of the ring
  EXPECT_EQ(picture.At(214, 50), kBlack);  // right side
  EXPECT_EQ(picture.At(194, 50), kGround);
  EXPECT_EQ(picture.At(215, 50), kGround);
  EXPECT_EQ(picture.At(195, 40), kGround);  // corner of the square
  EXPECT_EQ(picture.At(204, 39), kGround);
  EXPECT_EQ(picture.At(204, 40), kBlack);
  EXPECT_EQ(picture.At(204, 59), kBlack);
  EXPECT_EQ(picture.At(204, 60), kGround);
}

TEST(BurnMarkers, LaterMarkersCoverEarlierOnesAndEdgesClipSilently) {
  RasterImage picture(40, 30, 24, kGround);
  const Marker markers[] = {
      {0, 0, 20, 20, ClassColor(MarkerClass::R)},
      {5, 5, 20, 20, ClassColor(MarkerClass::K)},        // K: black fill in a black ring
      {30, 20, 20, 20, ClassColor(MarkerClass::G)},      // past the right and bottom edges
      {-15, -15, 20, 20, ClassColor(MarkerClass::G)},    // past the left and top edges
      {1000, 1000, 20, 20, ClassColor(MarkerClass::G)},  // wholly outside
      {std::numeric_limits<std::int32_t>::max(), 0, std::numeric_limits<std::int32_t>::max(),
       std::numeric_limits<std::int32_t>::max(), ClassColor(MarkerClass::G)},
      {10, 10, 0, 0, ClassColor(MarkerClass::G)},  // size 0 draws nothing
      {10, 10, -8, -8, ClassColor(MarkerClass::G)},
  };
  BurnMarkers(picture, markers, 0, 0);
  EXPECT_EQ(picture.At(15, 15), kBlack);  // the K marker is on top
  EXPECT_EQ(picture.At(8, 3), kRed);      // the R marker where K does not reach
  EXPECT_EQ(picture.At(39, 29), kGreen);  // the clipped G marker's inside
  EXPECT_EQ(picture.At(0, 0), kGreen);    // inside the G marker that reaches past the corner
}

// What a BMP file called its important colours stops being true once markers are drawn in;
// a save without markers writes the picture's own header fields back.
TEST(BurnMarkers, DrawingClearsTheImportantColoursOnly) {
  RasterImage picture(30, 30, 24, kGround);
  picture.important_colors = 12;
  picture.x_pels_per_meter = 2835;
  BurnMarkers(picture, {}, 0, 0);
  EXPECT_EQ(picture.important_colors, 12u);
  const Marker m{0, 0, 20, 20, ClassColor(MarkerClass::R)};
  BurnMarkers(picture, std::span<const Marker>(&m, 1), 0, 0);
  EXPECT_EQ(picture.important_colors, 0u);
  EXPECT_EQ(picture.x_pels_per_meter, 2835);
  EXPECT_EQ(picture.Depth(), 24);
}

TEST(BurnMarkers, AnEmptyTargetIsLeftAlone) {
  RasterImage empty;
  const Marker m{0, 0, 20, 20, ClassColor(MarkerClass::R)};
  BurnMarkers(empty, std::span<const Marker>(&m, 1), 0, 0);
  EXPECT_TRUE(empty.Empty());
}

}  // namespace
}  // namespace tallyspot

#include "EmbeddedFonts.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QResource>
#include <QtGlobal>

namespace tallyspot {

namespace {

// Files of the resource made at build time from Debian's DejaVu fonts.
constexpr const char* kEmbeddedFontFiles[] = {":/fonts/TallyspotDejaVuSans-Bold.ttf",
                                              ":/fonts/TallyspotDejaVuSansCondensed.ttf"};

QFont EmbeddedFont(const QString& family, int pixel_height, bool bold) {
  LoadEmbeddedFonts();
  QFont font(family);
  font.setPixelSize(pixel_height);
  font.setBold(bold);
  font.setStyleStrategy(QFont::PreferMatch);
  // The desktop's hinting setting would otherwise decide whether advances are rounded to
  // whole pixels, and so how wide every text is. Light hinting is what Debian's desktops use.
  font.setHintingPreference(QFont::PreferVerticalHinting);
  return font;
}

}  // namespace

bool LoadEmbeddedFonts() {
  static const bool loaded = [] {
    bool all = true;
    for (const char* file : kEmbeddedFontFiles) {
      // The faces are stored uncompressed in the program, and handed over where they lie: read
      // as a file, each would first be copied into fresh memory, a few milliseconds of every
      // start.
      const QResource resource(QString::fromLatin1(file));
      const QByteArray face =
          resource.compressionAlgorithm() == QResource::NoCompression
              ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                        static_cast<qsizetype>(resource.size()))
              : resource.uncompressedData();
      const int id = QFontDatabase::addApplicationFontFromData(face);
      if (id < 0) {
        qWarning("Tallyspot: the embedded font %s could not be registered", file);
        all = false;
      }
    }
    return all;
  }();
  return loaded;
}

QFont WindowFont(int pixel_height) {
  return EmbeddedFont(kWindowFontFamily, pixel_height, true);
}

QFont CondensedFont(int pixel_height) {
  return EmbeddedFont(kCondensedFontFamily, pixel_height, false);
}

}  // namespace tallyspot

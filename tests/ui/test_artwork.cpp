// The Clear all glyph and the application icon: their sizes, palettes and transparent ground.
#include <QSet>
#include <QtTest>

#include "Artwork.h"

namespace {

QSet<QRgb> Colours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
  }
  return colours;
}

}  // namespace

class ArtworkTest : public QObject {
  Q_OBJECT

 private slots:
  void clearAllGlyph() {
    const QImage glyph = tallyspot::ClearAllGlyph();
    QCOMPARE(glyph.size(), QSize(18, 18));
    // Red strokes, dark red outline, grey shadow, transparent ground: nothing else.
    QCOMPARE(Colours(glyph), (QSet<QRgb>{0x00000000, 0xFFFF0000, 0xFF800000, 0xFF808080}));
    QCOMPARE(glyph.pixel(0, 0), QRgb(0x00000000));
    QCOMPARE(glyph.pixel(17, 0), QRgb(0x00000000));
    QCOMPARE(glyph.pixel(8, 8), QRgb(0xFFFF0000));  // the crossing
    // The cross is symmetric about its vertical axis; the shadow falls to the lower right.
    QCOMPARE(glyph.pixel(4, 4), glyph.pixel(13, 4));
    QCOMPARE(glyph.pixel(16, 16), QRgb(0xFF808080));
  }

  void applicationIcon() {
    const QImage icon = tallyspot::ApplicationIconImage();
    QCOMPARE(icon.size(), QSize(32, 32));
    QVERIFY(Colours(icon).size() <= 16);
    QCOMPARE(icon.pixel(0, 0), QRgb(0x00000000));
    QVERIFY(!tallyspot::ApplicationIcon().isNull());
  }
};

QTEST_MAIN(ArtworkTest)
#include "test_artwork.moc"

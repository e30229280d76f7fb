// The class buttons' selected look in every style and palette: the selected button's letter
// keeps its class colour and stands out from what the button is filled with, whatever colour
// the style would use to highlight, and the selected button still looks unlike the others.
#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <map>

#include "MainWindowFixture.h"
#include "Unit1.h"

using namespace tallyspot;

namespace {

// The relative luminance of a colour on screen, for the contrast ratio of two colours as
// accessibility guidelines define it: 1 for equal colours, 21 for black on white.
double Luminance(QRgb c) {
  const auto linear = [](int channel) {
    const double v = channel / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

double Contrast(QRgb a, QRgb b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The least contrast that guidelines ask of large text and of the parts of a control.
constexpr double kLeastContrast = 3.0;

// Dark palettes as people set them: a dark grey desktop, and the black one of a high-contrast
// theme, whose highlight is a bright cyan.
QPalette DarkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(53, 53, 53));
  p.setColor(QPalette::WindowText, Qt::white);
  p.setColor(QPalette::Base, QColor(35, 35, 35));
  p.setColor(QPalette::Text, Qt::white);
  p.setColor(QPalette::Button, QColor(53, 53, 53));
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Light, QColor(90, 90, 90));
  p.setColor(QPalette::Midlight, QColor(70, 70, 70));
  p.setColor(QPalette::Mid, QColor(40, 40, 40));
  p.setColor(QPalette::Dark, QColor(25, 25, 25));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, QColor(42, 130, 218));
  p.setColor(QPalette::HighlightedText, Qt::black);
  return p;
}

QPalette HighContrastBlackPalette() {
  QPalette p(Qt::white, Qt::black);  // window text, window: Qt derives the shades from them
  p.setColor(QPalette::Button, Qt::black);
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Base, Qt::black);
  p.setColor(QPalette::Text, Qt::white);
  p.setColor(QPalette::Highlight, QColor(26, 235, 255));
  p.setColor(QPalette::HighlightedText, Qt::black);
  return p;
}

QPalette HighContrastWhitePalette() {
  QPalette p(Qt::black, Qt::white);
  p.setColor(QPalette::Button, Qt::white);
  p.setColor(QPalette::ButtonText, Qt::black);
  p.setColor(QPalette::Highlight, QColor(55, 0, 110));
  p.setColor(QPalette::HighlightedText, Qt::white);
  return p;
}

// The style's own palette with the highlight the Windows build shows under Wine: the letter B
// in pure blue on it is what the user could not read.
QPalette BlueHighlightPalette(const QStyle* style) {
  QPalette p = style->standardPalette();
  p.setColor(QPalette::Highlight, QColor(0, 120, 215));
  p.setColor(QPalette::HighlightedText, Qt::white);
  return p;
}

// The colour that most pixels of the image have: the fill.
QRgb MostCommon(const QImage& image) {
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  }
  return std::max_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

}  // namespace

class ClassButtonsTest : public QObject, MainWindowFixture {
  Q_OBJECT

 private slots:
  void initTestCase() { original_style_ = QApplication::style()->name(); }
  void cleanup() {
    CloseMainWindow();
    QApplication::setStyle(original_style_);
    QApplication::setPalette(QApplication::style()->standardPalette());
  }

  void selectedLetterStandsOutFromItsFill_data();
  void selectedLetterStandsOutFromItsFill();

 private:
  QString original_style_;
};

void ClassButtonsTest::selectedLetterStandsOutFromItsFill_data() {
  QTest::addColumn<QString>("style");
  QTest::addColumn<QString>("palette");
  QTest::addColumn<int>("index");
  // The Windows build's own style is there only in the Windows build.
  for (const char* style : {"Fusion", "Windows", "WindowsVista"}) {
    if (!QStyleFactory::keys().contains(style, Qt::CaseInsensitive)) continue;
    for (const char* palette :
         {"own", "blue highlight", "dark", "high contrast black", "high contrast white"}) {
      for (int k = 0; k < kClassCount; ++k) {
        const char letter = ClassLetter(kAllClasses[static_cast<std::size_t>(k)]);
        QTest::addRow("%s, %s, %c", style, palette, letter) << style << palette << k;
      }
    }
  }
}

// The letter's ink is found by its class colour: a style that drew the selected letter in
// another colour (the highlighted-text one, say) would lose the class it names.
void ClassButtonsTest::selectedLetterStandsOutFromItsFill() {
  QFETCH(QString, style);
  QFETCH(QString, palette);
  QFETCH(int, index);
  QStyle* made = QStyleFactory::create(style);
  QVERIFY2(made, qPrintable(style + " is not among " + QStyleFactory::keys().join(", ")));
  QApplication::setStyle(made);
  if (palette == "own") QApplication::setPalette(made->standardPalette());
  if (palette == "blue highlight") QApplication::setPalette(BlueHighlightPalette(made));
  if (palette == "dark") QApplication::setPalette(DarkPalette());
  if (palette == "high contrast black") QApplication::setPalette(HighContrastBlackPalette());
  if (palette == "high contrast white") QApplication::setPalette(HighContrastWhitePalette());
  ShowMainWindow();

  QToolButton* button = form_->SpeedButtons[static_cast<std::size_t>(index)];
  const QRgb letter = button->palette().color(QPalette::ButtonText).rgb();
  const ColorValue colour = ClassColor(kAllClasses[static_cast<std::size_t>(index)]);
  QCOMPARE(letter, qRgb(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
  const auto face = [button] {
    // The inside of the button, clear of its frame, where the letter stands.
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return image.copy(image.rect().adjusted(3, 3, -3, -3));
  };
  // Another button selected first, so that this one is shown in its unselected look.
  form_->SpeedButtons[static_cast<std::size_t>((index + 1) % kClassCount)]->click();
  QVERIFY(!button->isChecked());
  const QImage unselected = face();
  button->click();
  QVERIFY(button->isChecked());
  const QImage selected = face();

  QVERIFY2(selected != unselected, "the selected button looks as the unselected one does");
  const QRgb fill = MostCommon(selected);
  int ink = 0;
  for (int y = 0; y < selected.height(); ++y) {
    for (int x = 0; x < selected.width(); ++x) {
      const QRgb p = selected.pixel(x, y);
      if (std::abs(qRed(p) - qRed(letter)) + std::abs(qGreen(p) - qGreen(letter)) +
              std::abs(qBlue(p) - qBlue(letter)) <=
          24) {
        ++ink;
      }
    }
  }
  // A letter at this size has some tens of pixels of full ink; its edges blend into the fill.
  QVERIFY2(ink >= 10, qPrintable(QString("%1 pixels of the letter's colour %2 on a fill of %3")
                                     .arg(ink)
                                     .arg(letter, 6, 16, QChar('0'))
                                     .arg(fill, 6, 16, QChar('0'))));
  const double contrast = Contrast(letter, fill);
  QVERIFY2(contrast >= kLeastContrast,
           qPrintable(QString("the letter %1 on the fill %2 has a contrast of %3")
                          .arg(letter & 0xFFFFFF, 6, 16, QChar('0'))
                          .arg(fill & 0xFFFFFF, 6, 16, QChar('0'))
                          .arg(contrast, 0, 'f', 2)));
}

QTEST_MAIN(ClassButtonsTest)
#include "test_class_buttons.moc"

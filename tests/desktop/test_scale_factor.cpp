// The window at a desktop scale factor: a real pointer, moved and clicked on screen pixels, must
// land on the picture pixel that the screen shows under it. The picture's colours name its
// pixels, so the screenshot alone tells which picture pixel each screen pixel shows; nothing here
// assumes how the program maps one to the other.
//
// On X11 the caller sets the factor (QT_SCALE_FACTOR) and xdotool drives the pointer on the X
// server. On Windows the factor is the display's, as its users set it (the caller sets the
// system's DPI and names the factor it expects in TALLYSPOT_SCALE_FACTOR), and the pointer is the
// system's own, moved by SetCursorPos and pressed through SendInput, in device pixels.
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>
#include <cmath>
#include <map>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

#include "../ui/MainWindowFixture.h"
#include "Unit1.h"
#include "imaging/BurnMarkers.h"
#include "platform/PictureView.h"
#include "platform/SpinEdit.h"
#include "platform/StatusBar.h"

using namespace tallyspot;

namespace {

// A picture of at most 48 x 48 whose colours name their pixels and lie far enough apart that a
// blend of two neighbours names none: red and green step by 5 from 5 on, blue is 77 (so no
// pixel is grey, black, white or a marker colour).
RasterImage NamedPicture(int width, int height) {
  RasterImage image(width, height, 24);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.Set(x, y,
                MakePixel(static_cast<std::uint8_t>(5 + 5 * x),
                          static_cast<std::uint8_t>(5 + 5 * y), 77));
    }
  }
  return image;
}

// The picture pixel a screen colour names, if it names one.
std::optional<QPoint> PixelNamed(QRgb colour, QSize picture) {
  const int r = qRed(colour), g = qGreen(colour);
  if (qBlue(colour) != 77 || r < 5 || g < 5 || r % 5 != 0 || g % 5 != 0) return std::nullopt;
  const QPoint p(r / 5 - 1, g / 5 - 1);
  if (p.x() >= picture.width() || p.y() >= picture.height()) return std::nullopt;
  return p;
}

enum class Button { Left, Right };

#ifdef _WIN32
constexpr char kPlatform[] = "windows";
constexpr char kScaleVariable[] = "TALLYSPOT_SCALE_FACTOR";

void PointerTo(QPoint device) {
  QVERIFY(::SetCursorPos(device.x(), device.y()));
}
// At the pointer, wherever it is: the system stamps each with the time it was sent, from which
// the window tells a double click.
void SendButton(DWORD flag) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flag;
  QCOMPARE(::SendInput(1, &input, sizeof input), 1u);
}
void Press(Button button) {
  SendButton(button == Button::Left ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_RIGHTDOWN);
}
void Release(Button button) {
  SendButton(button == Button::Left ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_RIGHTUP);
}
void ClickAt(QPoint device, Button button, int repeat = 1) {
  PointerTo(device);
  for (int i = 0; i < repeat; ++i) {
    if (i > 0) ::Sleep(40);
    Press(button);
    Release(button);
  }
}
#else
constexpr char kPlatform[] = "xcb";
constexpr char kScaleVariable[] = "QT_SCALE_FACTOR";

QString ButtonNumber(Button button) {
  return button == Button::Left ? QStringLiteral("1") : QStringLiteral("3");
}
void Xdotool(const QStringList& args) {
  QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), args), 0);
}
void PointerTo(QPoint device) {
  Xdotool({QStringLiteral("mousemove"), QString::number(device.x()), QString::number(device.y())});
}
void Press(Button button) {
  Xdotool({QStringLiteral("mousedown"), ButtonNumber(button)});
}
void Release(Button button) {
  Xdotool({QStringLiteral("mouseup"), ButtonNumber(button)});
}
void ClickAt(QPoint device, Button button, int repeat = 1) {
  Xdotool({QStringLiteral("mousemove"), QString::number(device.x()), QString::number(device.y()),
           QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(repeat),
           QStringLiteral("--delay"), QStringLiteral("40"), ButtonNumber(button)});
}
#endif

}  // namespace

class ScaleFactorTest : public QObject, MainWindowFixture {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup() { CloseMainWindow(); }

  void everyScreenPixelClicksThePixelItShows();
  void theScreenShowsTheSavedPictureScaled();
  void dragKeepsTheGrabPointUnderThePointer();
  void scrolledViewMapsLikeAnUnscrolledOne();
  void toolPanelAndStatusBarScaleWithoutOverlapping();

 private:
  QImage Screen() const { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }
  // The device pixels of the screen that show a picture pixel, and which one each shows.
  std::map<std::pair<int, int>, QPoint> PictureOnScreen(const QImage& screen) const;
  // Which picture column each device column shows (and the same for rows), or -1, found from
  // the screen: the picture must be drawn on a grid, every device pixel of one column showing
  // one picture column.
  struct Grid {
    std::vector<int> columns;  // indexed by device x
    std::vector<int> rows;     // indexed by device y
  };
  Grid GridOnScreen(const QImage& screen, QSize picture) const;
  QString Panel(int i) const { return form_->StatusBar1->PanelText(i); }
  void WaitForCount(int count) { QTRY_COMPARE(form_->Markers().Count(), count); }
  void ExpectReadout(QPoint pixel, QRgb colour);

  qreal scale_ = 1;
};

void ScaleFactorTest::initTestCase() {
  bool ok = false;
  scale_ = qEnvironmentVariable(kScaleVariable, QStringLiteral("1")).toDouble(&ok);
  QVERIFY(ok);
  QCOMPARE(QGuiApplication::platformName(), QLatin1String(kPlatform));
  QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), scale_);
}

void ScaleFactorTest::init() {
  ShowMainWindow();
  if (QTest::currentTestFailed()) return;
  PointerTo({0, 0});
}

std::map<std::pair<int, int>, QPoint> ScaleFactorTest::PictureOnScreen(const QImage& screen) const {
  const QSize picture(form_->Image1->Width(), form_->Image1->Height());
  // The view's area on the device, with a margin: the search needs no exact rectangle.
  QWidget* viewport = form_->ScrollBox1->viewport();
  const QRect logical(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
  const QRect area =
      QRect(std::floor(logical.x() * scale_) - 4, std::floor(logical.y() * scale_) - 4,
            std::ceil(logical.width() * scale_) + 8, std::ceil(logical.height() * scale_) + 8)
          .intersected(screen.rect());
  std::map<std::pair<int, int>, QPoint> shown;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (const auto p = PixelNamed(screen.pixel(x, y), picture)) shown[{x, y}] = *p;
    }
  }
  return shown;
}

ScaleFactorTest::Grid ScaleFactorTest::GridOnScreen(const QImage& screen, QSize picture) const {
  Grid grid{std::vector<int>(static_cast<std::size_t>(screen.width()), -1),
            std::vector<int>(static_cast<std::size_t>(screen.height()), -1)};
  for (const auto& [device, pixel] : PictureOnScreen(screen)) {
    int& column = grid.columns[static_cast<std::size_t>(device.first)];
    int& row = grid.rows[static_cast<std::size_t>(device.second)];
    if ((column != -1 && column != pixel.x()) || (row != -1 && row != pixel.y())) return {};
    column = pixel.x();
    row = pixel.y();
  }
  // The grid must be the whole picture, and each picture column cover floor(s) or ceil(s) device
  // columns, in order, with no gap.
  const auto runs_fit = [this](const std::vector<int>& cells, int count) {
    int expected = 0;
    int run = 0;
    for (const int cell : cells) {
      if (cell == -1) continue;
      if (cell == expected) {
        ++run;
        continue;
      }
      if (cell != expected + 1 || run < std::floor(scale_) || run > std::ceil(scale_)) return false;
      expected = cell;
      run = 1;
    }
    return expected == count - 1 && run >= std::floor(scale_) && run <= std::ceil(scale_);
  };
  if (!runs_fit(grid.columns, picture.width()) || !runs_fit(grid.rows, picture.height())) return {};
  return grid;
}

void ScaleFactorTest::ExpectReadout(QPoint pixel, QRgb colour) {
  QCOMPARE(Panel(1), QStringLiteral("R: %1").arg(qRed(colour)));
  QCOMPARE(Panel(2), QStringLiteral("G: %1").arg(qGreen(colour)));
  QCOMPARE(Panel(3), QStringLiteral("B: %1").arg(qBlue(colour)));
  QCOMPARE(Panel(4), QStringLiteral("%1,%2").arg(pixel.x()).arg(pixel.y()));
}

// Every screen pixel that shows a picture pixel: the move's readout names that pixel, a left
// click centres a marker on it and a right click there removes the marker again.
void ScaleFactorTest::everyScreenPixelClicksThePixelItShows() {
  form_->Image1->SetPicture(NamedPicture(4, 3));
  QApplication::processEvents();
  QImage screen;
  std::map<std::pair<int, int>, QPoint> shown;
  // Drawn whole, on a grid, before anything is clicked.
  QTRY_VERIFY((screen = Screen(), shown = PictureOnScreen(screen),
               !GridOnScreen(screen, {4, 3}).columns.empty()));
  int exact = 0;
  QStringList misses;
  for (const auto& [device, pixel] : shown) {
    const QPoint at(device.first, device.second);
    ClickAt(at, Button::Left);
    // A click that lands beside the picture places nothing; allow it time to show.
    const bool placed = QTest::qWaitFor([this] { return form_->Markers().Count() == 1; }, 1000);
    const QString readout = Panel(4);
    std::optional<QPoint> centre;
    if (placed) {
      const Marker& m = form_->Markers().At(1);
      centre = QPoint(m.left + m.width / 2, m.top + m.height / 2);
    }
    if (centre == pixel && readout == QStringLiteral("%1,%2").arg(pixel.x()).arg(pixel.y())) {
      ++exact;
    } else {
      misses << QStringLiteral("(%1,%2) shows %3,%4: marker at %5, readout %6")
                    .arg(at.x())
                    .arg(at.y())
                    .arg(pixel.x())
                    .arg(pixel.y())
                    .arg(centre ? QStringLiteral("%1,%2").arg(centre->x()).arg(centre->y())
                                : QStringLiteral("none"))
                    .arg(readout);
    }
    if (!centre) continue;
    ClickAt(at, Button::Right);
    WaitForCount(0);
  }
  qInfo("scale %g: %d of %zu clicks exact", scale_, exact, shown.size());
  if (!misses.isEmpty()) qWarning("%s", qPrintable(misses.join(QLatin1Char('\n'))));
  QCOMPARE(exact, static_cast<int>(shown.size()));
  // The colour under the last click, read out by the status bar.
  const QPoint last = shown.rbegin()->second;
  PointerTo({shown.rbegin()->first.first, shown.rbegin()->first.second});
  QTRY_COMPARE(Panel(4), QStringLiteral("%1,%2").arg(last.x()).arg(last.y()));
  ExpectReadout(last, screen.pixel(shown.rbegin()->first.first, shown.rbegin()->first.second));
}

// Pixel for pixel, the view's picture area is the picture with its markers burnt in, each
// picture pixel a crisp block of floor(s) or ceil(s) device pixels on a side.
void ScaleFactorTest::theScreenShowsTheSavedPictureScaled() {
  const QSize size(40, 30);
  form_->Image1->SetPicture(NamedPicture(size.width(), size.height()));
  Grid grid;
  QTRY_VERIFY((grid = GridOnScreen(Screen(), size), !grid.columns.empty()));
  MarkerModel& model = form_->Markers();
  const PictureRect rect = form_->PictureRectangle();
  model.AddMarker(9, 9, MarkerClass::R, 8, rect);
  model.AddMarker(30, 12, MarkerClass::G, 11, rect);
  model.AddMarker(20, 29, MarkerClass::B, 9, rect);
  model.AddMarker(0, 25, MarkerClass::K, 14, rect);
  RasterImage burnt = *form_->Image1->Picture();
  BurnMarkers(burnt, model.Markers(), 0, 0);
  QString difference;
  const auto matches = [&] {
    const QImage screen = Screen();
    for (int y = 0; y < screen.height(); ++y) {
      const int row = grid.rows[static_cast<std::size_t>(y)];
      if (row == -1) continue;
      for (int x = 0; x < screen.width(); ++x) {
        const int column = grid.columns[static_cast<std::size_t>(x)];
        if (column == -1) continue;
        if ((screen.pixel(x, y) & 0xFFFFFFu) != burnt.At(column, row)) {
          difference = QString::asprintf(
              "device (%d, %d) shows %06x, the saved picture's (%d, %d) is %06x", x, y,
              screen.pixel(x, y) & 0xFFFFFFu, column, row, burnt.At(column, row));
          return false;
        }
      }
    }
    return true;
  };
  QTRY_VERIFY2(matches(), qPrintable(difference));
}

// A marker grabbed by the screen pixel of one picture pixel and dragged to another's: the
// picture pixel grabbed ends under the pointer, the readout names the pixel under the pointer,
// a press beside the square misses it and a double click places one marker.
void ScaleFactorTest::dragKeepsTheGrabPointUnderThePointer() {
  const QSize size(40, 30);
  form_->Image1->SetPicture(NamedPicture(size.width(), size.height()));
  Grid grid;
  QTRY_VERIFY((grid = GridOnScreen(Screen(), size), !grid.columns.empty()));
  // The last device pixel of a picture column or row: where rounding shows first.
  const auto last_device = [](const std::vector<int>& cells, int cell) {
    const auto it = std::find(cells.rbegin(), cells.rend(), cell);
    return static_cast<int>(cells.rend() - it) - 1;
  };
  const auto device_of = [&](QPoint pixel) {
    return QPoint(last_device(grid.columns, pixel.x()), last_device(grid.rows, pixel.y()));
  };

  ClickAt(device_of({12, 10}), Button::Left, 2);
  WaitForCount(1);
  // Events arrive in order: once a later move shows, the double click has been handled.
  PointerTo(device_of({20, 25}));
  QTRY_COMPARE(Panel(4), QStringLiteral("20,25"));
  QCOMPARE(form_->Markers().Count(), 1);
  QCOMPARE(form_->Markers().At(1).left, 12 - 10);  // size 20 centred on (12, 10)
  QCOMPARE(form_->Markers().At(1).top, 10 - 10);
  form_->Markers().ResizeMarkers(8);  // square (8, 6) to (15, 13)
  QCOMPARE(form_->Markers().At(1).left, 8);

  // Pressed on the square's last column and row, moved by (+9, +5) picture pixels.
  PointerTo(device_of({15, 13}));
  Press(Button::Left);
  QTRY_VERIFY(form_->ScrollBox1->CaptureHeld());
  PointerTo(device_of({24, 18}));
  QTRY_COMPARE(form_->Markers().At(1).left, 17);
  QCOMPARE(form_->Markers().At(1).top, 11);
  QTRY_COMPARE(Panel(4), QStringLiteral("24,18"));
  Release(Button::Left);
  QTRY_VERIFY(!form_->ScrollBox1->CaptureHeld());
  QCOMPARE(form_->Markers().Count(), 1);

  // Beside the square (17, 11) to (24, 18) is picture: a left click just left of it adds a
  // marker, a right click just above it removes the newest.
  ClickAt(device_of({16, 11}), Button::Left);
  WaitForCount(2);
  QCOMPARE(form_->Markers().At(2).left + 10, 16);
  ClickAt(device_of({24, 10}), Button::Right);
  QTRY_COMPARE(form_->Markers().Count(), 1);
}

// Scrolled by amounts that are no whole number of device pixels at a fractional scale, the
// pointer still lands on the pixel the screen shows.
void ScaleFactorTest::scrolledViewMapsLikeAnUnscrolledOne() {
  // Larger than the view; only the part near the scrolled origin needs naming colours.
  RasterImage big(900, 700, 24, 0x808080);
  const RasterImage named = NamedPicture(40, 30);
  const QPoint scroll(137, 59);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) big.Set(scroll.x() + x, scroll.y() + y, named.At(x, y));
  }
  form_->Image1->SetPicture(big);
  form_->ScrollBox1->horizontalScrollBar()->setValue(scroll.x());
  form_->ScrollBox1->SetVerticalPosition(scroll.y());
  QCOMPARE(form_->ScrollBox1->HorizontalPosition(), scroll.x());
  QCOMPARE(form_->ScrollBox1->VerticalPosition(), scroll.y());
  Grid grid;
  QTRY_VERIFY((grid = GridOnScreen(Screen(), {40, 30}), !grid.columns.empty()));
  // Every device pixel of a few picture pixels along the diagonal.
  int clicks = 0;
  for (int i = 0; i < 8; ++i) {
    const QPoint pixel(3 * i + 1, 2 * i + 1);
    for (std::size_t dy = 0; dy < grid.rows.size(); ++dy) {
      if (grid.rows[dy] != pixel.y()) continue;
      for (std::size_t dx = 0; dx < grid.columns.size(); ++dx) {
        if (grid.columns[dx] != pixel.x()) continue;
        ClickAt(QPoint(static_cast<int>(dx), static_cast<int>(dy)), Button::Left);
        WaitForCount(1);
        const Marker& m = form_->Markers().At(1);
        const QPoint picture_point = pixel + scroll;
        QCOMPARE(QPoint(m.left + m.width / 2, m.top + m.height / 2), picture_point);
        QCOMPARE(Panel(4), QStringLiteral("%1,%2").arg(picture_point.x()).arg(picture_point.y()));
        ClickAt(QPoint(static_cast<int>(dx), static_cast<int>(dy)), Button::Right);
        WaitForCount(0);
        ++clicks;
      }
    }
  }
  QVERIFY(clicks >= 8);
}

// The tool panel's controls and the status bar's panels keep their designed places, scaled as
// a whole, and their texts, drawn at the scale, still fit them. Qt puts each edge of a widget on
// the device pixel its logical position scales to, so controls apart in logical pixels stay
// apart on the device; what could grow with the scale is a text.
void ScaleFactorTest::toolPanelAndStatusBarScaleWithoutOverlapping() {
  QList<QWidget*> controls;
  for (QObject* child : form_->Panel1->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isVisible()) {
      controls << widget;
    }
  }
  QVERIFY(controls.size() >= 14);
  for (int i = 0; i < controls.size(); ++i) {
    const QRect a = controls[i]->geometry();
    QVERIFY2(form_->Panel1->rect().contains(a), qPrintable(controls[i]->objectName()));
    if (auto* label = qobject_cast<QLabel*>(controls[i])) {
      QVERIFY2(label->sizeHint().width() <= a.width(), qPrintable(label->objectName()));
    }
    for (int j = i + 1; j < controls.size(); ++j) {
      QVERIFY2(!a.intersects(controls[j]->geometry()),
               qPrintable(controls[i]->objectName() + u' ' + controls[j]->objectName()));
    }
  }
  QCOMPARE(form_->SpeedButtons[1]->geometry(), QRect(288, 8, 23, 22));
  QCOMPARE(form_->SizeSpinEdit->geometry(), QRect(552, 8, 65, 26));

  // The status panels stand side by side at their designed widths, and the widest readout
  // fits each.
  StatusBar* bar = form_->StatusBar1;
  const QStringList widest = {QString(), QStringLiteral("R: 255"), QStringLiteral("G: 255"),
                              QStringLiteral("B: 255"), QStringLiteral("-999,-999")};
  for (int i = 0; i < bar->PanelCount(); ++i) {
    const QRect panel = bar->PanelGeometry(i);
    if (i > 0) QCOMPARE(panel.left(), bar->PanelGeometry(i - 1).right() + 1);
    if (i > 0 && i < 4) QCOMPARE(panel.width(), 50);
    bar->SetPanelText(i, widest[i]);
    auto* label = bar->findChild<QLabel*>(QStringLiteral("Panel%1").arg(i));
    QVERIFY(label);
    QVERIFY2(label->sizeHint().width() <= panel.width(), qPrintable(widest[i]));
  }
  QCOMPARE(bar->geometry().bottom(), bar->parentWidget()->height() - 1);
}

QTEST_MAIN(ScaleFactorTest)
#include "test_scale_factor.moc"

// Counting with the pointer on the real main window: placing, dragging and removing markers,
// the size field, the wheel and the readout, checked by what the user sees (counters, status
// panels, the pixels of the view).
// Mouse events go through the window, as the platform delivers them: with the pointer grab,
// click focus and double clicks made from two presses.
#define QTEST_QPA_MOUSE_HANDLING
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <memory>
#include <stdexcept>

#include "ABOUT.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "imaging/BurnMarkers.h"
#include "platform/ErrorBox.h"
#include "platform/PictureView.h"
#include "platform/SpinEdit.h"
#include "platform/StatusBar.h"

using namespace tallyspot;

class PointerTest : public QObject, MainWindowFixture {
  Q_OBJECT

 private slots:
  void init();
  void cleanup() { CloseMainWindow(); }

  void clickPlacesAMarkerCentredAtTheReleasePoint();
  void clickInsideASquareAddsNothing();
  void doubleClickPlacesOneMarker();
  void secondPressOfADoubleClickIsAnOrdinaryPress();
  void pressDraggedAwayPlacesAtTheClampedReleasePoint();
  void dragMovesTheMarkerWithItsGrabPointClampedToThePicture();
  void rightClickRemovesTheMarkerUnderItOrTheNewest();
  void pendingPressActsOnTheNextReleaseThePictureReceives();
  void rightReleaseOnTheDraggedLastMarkerEndsTheDrag();
  void leavingTheSizeFieldResizesBeforeThePressIsHandled();
  void sizeFieldClampsOnlyWhenItRewritesItsText();
  void sizeFieldClampsOnlyWhenTheFocusMovesOnInTheWindow_data();
  void sizeFieldClampsOnlyWhenTheFocusMovesOnInTheWindow();
  void sizeFieldKeysAndArrows();
  void sizesOfZeroAndBelowHideMarkersAndKeepCentres();
  void wheelScrollsTenPixelsANotchOnlyWhileTheViewHasFocus();
  void theWindowRefusesTheMarkerAfter65535();
  void clearAllEmptiesTheListAndFocusesTheView();
  void readoutShowsThePixelAndThePicturePoint();
  void pointerEnteringWithoutMovingIsShownWhereItEntered();
  void screenMatchesBurnMarkersPixelForPixel();
  void blackPictureReachesTheScreenAsOpaqueBlack();
  void changedAreasAloneAreRepaintedCorrectly();
  void scrollRangeCoversMarkersPastThePicture();
  void lineAndPageStepsScrollInSmoothMoves();

 private:
  QString Counter(MarkerClass k) const {
    return form_->Counters[static_cast<std::size_t>(k)]->text();
  }
  QString Panel(int i) const { return form_->StatusBar1->PanelText(i); }
  void Click(QPoint p, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(Viewport(), button, {}, p);
  }
  void Press(QPoint p, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mousePress(Viewport(), button, {}, p);
  }
  void Release(QPoint p, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseRelease(Viewport(), button, {}, p);
  }
  // A move with the given buttons held, delivered where the pointer grab sends it.
  void Move(QPoint p, Qt::MouseButtons held = Qt::LeftButton) {
    QMouseEvent move(QEvent::MouseMove, p, Viewport()->mapToGlobal(p), Qt::NoButton, held, {});
    QApplication::sendEvent(Viewport(), &move);
  }
  void Wheel(QWidget* target, int units) {
    const QPointF at(5, 5);
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, units), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
  }
  // Mouse events as the platform reports them, each at its own time: two presses close
  // together in time and place make Qt report the second as a double click.
  void PlatformMouse(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held,
                     int after_ms) {
    QWindow* window = form_->windowHandle();
    const QPointF local = window->mapFromGlobal(Viewport()->mapToGlobal(QPointF(p)));
    QTest::lastMouseTimestamp += after_ms;
    qt_handleMouseEvent(window, local, window->mapToGlobal(local), held, button, type, {},
                        QTest::lastMouseTimestamp);
    QCoreApplication::processEvents();
  }
  void TypeSize(const QString& text) {
    QLineEdit* edit = form_->SizeSpinEdit->Edit();
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, text);
    }
  }
  std::vector<std::int32_t> Widths() const {
    std::vector<std::int32_t> widths;
    for (const Marker& m : Model().Markers()) widths.push_back(m.width);
    return widths;
  }
  // What the viewport must show: the ground, the picture and BurnMarkers' figures.
  QImage Expected() const;
  static bool SameImage(const QImage& actual, const QImage& expected);
};

void PointerTest::init() {
  ShowMainWindow();
  if (QTest::currentTestFailed()) return;
  QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1);
}

QImage PointerTest::Expected() const {
  const QSize size = Viewport()->size();
  const int hpos = form_->ScrollBox1->HorizontalPosition();
  const int vpos = form_->ScrollBox1->VerticalPosition();
  RasterImage expected(size.width(), size.height(), 24,
                       form_->ScrollBox1->palette().color(QPalette::Window).rgb() & 0x00FFFFFFu);
  if (const RasterImage* picture = form_->Image1->Picture()) {
    for (int y = 0; y < size.height(); ++y) {
      for (int x = 0; x < size.width(); ++x) {
        const int px = x + hpos;
        const int py = y + vpos;
        if (px < picture->Width() && py < picture->Height()) {
          expected.Set(x, y, picture->At(px, py));
        }
      }
    }
  }
  BurnMarkers(expected, Model().Markers(), hpos, vpos);
  // A raster's pixels keep their top byte 0; Format_RGB32 wants it 0xff.
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) line[x] = expected.At(x, y) | 0xFF000000u;
  }
  return image;
}

bool PointerTest::SameImage(const QImage& actual_in, const QImage& expected) {
  const QImage actual = actual_in.convertToFormat(QImage::Format_RGB32);
  if (actual.size() != expected.size()) {
    qWarning() << "sizes differ" << actual.size() << expected.size();
    return false;
  }
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      if (actual.pixel(x, y) != expected.pixel(x, y)) {
        qWarning("first difference at (%d, %d): %08x, expected %08x", x, y, actual.pixel(x, y),
                 expected.pixel(x, y));
        return false;
      }
    }
  }
  return true;
}

void PointerTest::clickPlacesAMarkerCentredAtTheReleasePoint() {
  Click({100, 80});
  QCOMPARE(Model().Count(), 1);
  QCOMPARE(Model().At(1).left, 90);
  QCOMPARE(Model().At(1).top, 70);
  QCOMPARE(Counter(MarkerClass::R), QStringLiteral("1"));
  QVERIFY(SameImage(Viewport()->grab().toImage(), Expected()));
  const QImage shot = Viewport()->grab().toImage();
  QCOMPARE(shot.pixel(100, 80), qRgb(255, 0, 0));
  QCOMPARE(shot.pixel(90, 80), qRgb(0, 0, 0));

  QTest::mouseClick(form_->SpeedButtons[1], Qt::LeftButton);
  Click({300, 200});
  QCOMPARE(Model().At(2).color, ClassColor(MarkerClass::G));
  QCOMPARE(Counter(MarkerClass::G), QStringLiteral("1"));
  QCOMPARE(Counter(MarkerClass::R), QStringLiteral("1"));
  QCOMPARE(Viewport()->grab().toImage().pixel(300, 200), qRgb(0, 128, 0));
}

void PointerTest::clickInsideASquareAddsNothing() {
  Click({100, 100});
  for (QPoint p : {QPoint(90, 90), QPoint(109, 109), QPoint(100, 100)}) {
    Click(p);
    QCOMPARE(Model().Count(), 1);
    QCOMPARE(Model().At(1).left, 90);
    QCOMPARE(Model().At(1).top, 90);
  }
  Click({110, 100});  // one past the square's right column is free picture
  QCOMPARE(Model().Count(), 2);
}

void PointerTest::doubleClickPlacesOneMarker() {
  QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, QPoint(200, 200));
  QCOMPARE(Model().Count(), 1);
  Click({400, 200});
  Click({400, 200});
  QCOMPARE(Model().Count(), 2);
}

void PointerTest::secondPressOfADoubleClickIsAnOrdinaryPress() {
  form_->Image1->SetPicture(Gradient(400, 300));
  QSignalSpy shape_presses(form_->ScrollBox1, &PictureView::shapeMouseDown);
  QSignalSpy image_presses(form_->ScrollBox1, &PictureView::imageMouseDown);
  const int apart = QTest::mouseDoubleClickInterval;
  // A click places a marker at (150, 250): its square is 140..159 x 240..259.
  PlatformMouse(QEvent::MouseButtonPress, {150, 250}, Qt::LeftButton, Qt::LeftButton, apart);
  PlatformMouse(QEvent::MouseButtonRelease, {150, 250}, Qt::LeftButton, Qt::NoButton, 30);
  QCOMPARE(Model().Count(), 1);
  // At once a press 3 pixels away, on the marker, dragged by (40, 30): the grip is where this
  // press landed, 13, 10 inside the square.
  PlatformMouse(QEvent::MouseButtonPress, {153, 250}, Qt::LeftButton, Qt::LeftButton, 30);
  QCOMPARE(shape_presses.count(), 1);
  QCOMPARE(shape_presses.first(), (QList<QVariant>{QVariant::fromValue(SlotNumber{1}),
                                                   QVariant::fromValue(Qt::LeftButton), 13, 10}));
  QVERIFY(form_->ScrollBox1->CaptureHeld());
  PlatformMouse(QEvent::MouseMove, {173, 265}, Qt::NoButton, Qt::LeftButton, 10);
  PlatformMouse(QEvent::MouseMove, {193, 280}, Qt::NoButton, Qt::LeftButton, 10);
  PlatformMouse(QEvent::MouseButtonRelease, {193, 280}, Qt::LeftButton, Qt::NoButton, 10);
  QCOMPARE(Model().Count(), 1);
  QCOMPARE(Model().At(1).left, 180);  // square 180..199 x 270..289
  QCOMPARE(Model().At(1).top, 270);
  QCOMPARE(shape_presses.count(), 1);
  QCOMPARE(image_presses.count(), 1);

  // On free picture area the second press of a double click is a press the picture receives:
  // a right double click removes the two newest markers, a click each.
  Click({50, 50});
  Click({350, 50});
  QCOMPARE(Model().Count(), 3);
  image_presses.clear();
  PlatformMouse(QEvent::MouseButtonPress, {250, 150}, Qt::RightButton, Qt::RightButton, apart);
  PlatformMouse(QEvent::MouseButtonRelease, {250, 150}, Qt::RightButton, Qt::NoButton, 30);
  PlatformMouse(QEvent::MouseButtonPress, {251, 151}, Qt::RightButton, Qt::RightButton, 30);
  PlatformMouse(QEvent::MouseButtonRelease, {251, 151}, Qt::RightButton, Qt::NoButton, 30);
  QTest::lastMouseTimestamp += apart;
  QCOMPARE(image_presses.count(), 2);
  QCOMPARE(image_presses.last(), (QList<QVariant>{QVariant::fromValue(Qt::RightButton), 251, 151}));
  QCOMPARE(Model().Count(), 1);
  QCOMPARE(Model().At(1).left, 180);
}

void PointerTest::pressDraggedAwayPlacesAtTheClampedReleasePoint() {
  Click({300, 60});  // a marker to drag over
  Press({100, 100});
  Move({300, 60});
  QCOMPARE(Panel(4), QStringLiteral("300,60"));  // still the picture's move, over a marker
  Move({-50, 1000});
  QCOMPARE(Panel(1), QStringLiteral("R: 255"));
  QCOMPARE(Panel(4), QStringLiteral("-50,1000"));
  Release({2000, -40});
  QCOMPARE(Model().Count(), 2);
  QCOMPARE(Model().At(2).left, 625 - 10);
  QCOMPARE(Model().At(2).top, 0 - 10);
  QCOMPARE(Model().At(1).left, 290);  // the marker passed over did not move
  QVERIFY(!form_->ScrollBox1->CaptureHeld());
}

void PointerTest::dragMovesTheMarkerWithItsGrabPointClampedToThePicture() {
  Click({100, 100});  // left 90, top 90
  Press({95, 97});    // grabbed 5, 7 inside its square
  Move({200, 150});
  QCOMPARE(Model().At(1).left, 195);
  QCOMPARE(Model().At(1).top, 143);
  QCOMPARE(Panel(4), QStringLiteral("200,150"));
  Move({-300, 5000});  // the grab point stops at the picture's left and bottom bounds
  QCOMPARE(Model().At(1).left, -5);
  QCOMPARE(Model().At(1).top, 385 - 7);
  Release({-300, 5000});
  QCOMPARE(Model().Count(), 1);
  QCOMPARE(Counter(MarkerClass::R), QStringLiteral("1"));

  // Grabbed at its top-left corner, a marker can leave the picture over the right edge.
  Click({300, 200});
  Press({290, 190});
  Move({5000, 190});
  Release({5000, 190});
  QCOMPARE(Model().At(2).left, 625);
  QCOMPARE(Model().Count(), 2);
}

void PointerTest::rightClickRemovesTheMarkerUnderItOrTheNewest() {
  Click({50, 50});
  QTest::mouseClick(form_->SpeedButtons[2], Qt::LeftButton);
  Click({150, 50});
  Click({250, 50});
  Click({50, 50}, Qt::RightButton);  // the first marker, not the newest
  QCOMPARE(Model().Count(), 2);
  QCOMPARE(Counter(MarkerClass::R), QStringLiteral("0"));
  QCOMPARE(Counter(MarkerClass::B), QStringLiteral("2"));
  QCOMPARE(Model().At(1).left, 140);  // the others stay where they were
  QCOMPARE(Model().At(2).left, 240);
  QVERIFY(SameImage(Viewport()->grab().toImage(), Expected()));
  Click({500, 300}, Qt::RightButton);  // free picture area: the newest goes
  QCOMPARE(Model().Count(), 1);
  QCOMPARE(Model().At(1).left, 140);
  Click({500, 300}, Qt::RightButton);
  Click({500, 300}, Qt::RightButton);  // nothing left to remove
  QCOMPARE(Model().Count(), 0);
  QCOMPARE(Counter(MarkerClass::B), QStringLiteral("0"));
}

void PointerTest::pendingPressActsOnTheNextReleaseThePictureReceives() {
  for (int x : {50, 150, 250, 350}) Click({x, 50});
  // A right press on free area released over a marker removes that marker...
  Press({500, 300}, Qt::RightButton);
  Release({150, 50}, Qt::RightButton);
  QCOMPARE(Model().Count(), 3);
  QCOMPARE(Model().At(2).left, 240);
  // ...and leaves the press pending: a right press on a marker released over free picture
  // area then removes the newest marker too.
  Press({50, 50}, Qt::RightButton);
  Release({500, 300}, Qt::RightButton);
  QCOMPARE(Model().Count(), 2);
  QCOMPARE(Model().At(2).left, 240);
  // Now nothing is pending: the same gesture does nothing.
  Press({50, 50}, Qt::RightButton);
  Release({500, 300}, Qt::RightButton);
  QCOMPARE(Model().Count(), 2);
  // A middle click changes nothing but clears a pending press.
  Press({500, 300}, Qt::RightButton);
  Release({700, 300}, Qt::RightButton);  // off the picture: nobody gets it
  Click({500, 300}, Qt::MiddleButton);
  Press({50, 50}, Qt::RightButton);
  Release({500, 300}, Qt::RightButton);
  QCOMPARE(Model().Count(), 2);
}

void PointerTest::rightReleaseOnTheDraggedLastMarkerEndsTheDrag() {
  Click({100, 100});
  Click({200, 100});
  Press({200, 100});
  Move({210, 110});
  QCOMPARE(Model().At(2).left, 200);
  QTest::mousePress(Viewport(), Qt::RightButton, {}, QPoint(210, 110));
  QTest::mouseRelease(Viewport(), Qt::RightButton, {}, QPoint(210, 110));
  QCOMPARE(Model().Count(), 1);
  QVERIFY(!form_->ScrollBox1->CaptureHeld());
  // Later events go by position: the rest of the drag moves nothing and adds nothing.
  Move({100, 100});
  Move({300, 300});
  Release({300, 300});
  QCOMPARE(Model().Count(), 1);
  QCOMPARE(Model().At(1).left, 90);
  QCOMPARE(Counter(MarkerClass::R), QStringLiteral("1"));
}

void PointerTest::leavingTheSizeFieldResizesBeforeThePressIsHandled() {
  Click({100, 100});
  Click({200, 100});
  TypeSize(QStringLiteral("5"));
  QCOMPARE(Widths(), (std::vector<std::int32_t>{5, 5}));
  QCOMPARE(Model().At(1).left, 98);
  // At size 5 the point (97, 97) is free picture; the press moves the focus to the view, the
  // field becomes 8 and so do the markers, before the press is handled.
  Press({97, 97});
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("8"));
  QCOMPARE(Widths(), (std::vector<std::int32_t>{8, 8}));
  QCOMPARE(Model().At(1).left, 96);
  QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1);
  Release({97, 97});
  QCOMPARE(Model().Count(), 3);
  QCOMPARE(Model().At(3).width, 8);

  // The same with a press on a marker, which also takes the focus.
  TypeSize(QStringLiteral("50"));
  QCOMPARE(Widths(), (std::vector<std::int32_t>{50, 50, 50}));
  Click({200, 100});
  QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1);
  QCOMPARE(Model().Count(), 3);
}

void PointerTest::sizeFieldClampsOnlyWhenItRewritesItsText() {
  Click({300, 200});
  TypeSize(QStringLiteral("150"));  // passes through 1 and 15
  QCOMPARE(Widths(), (std::vector<std::int32_t>{150}));
  QCOMPARE(Model().At(1).left, 300 - 75);
  QTest::keyClick(form_->SizeSpinEdit->Edit(), Qt::Key_Tab);
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("100"));
  QCOMPARE(Widths(), (std::vector<std::int32_t>{100}));

  TypeSize(QString());  // an empty field reads as 8 and stays empty
  QCOMPARE(Widths(), (std::vector<std::int32_t>{8}));
  QTest::keyClick(form_->SizeSpinEdit->Edit(), Qt::Key_Tab);
  QCOMPARE(form_->SizeSpinEdit->Text(), QString());
  Click({100, 100});
  QCOMPARE(Model().At(2).width, 8);

  TypeSize(QStringLiteral("-"));
  QCOMPARE(form_->PointSize(), 8);
  TypeSize(QStringLiteral("99999999999"));
  QCOMPARE(form_->PointSize(), 8);
  QCOMPARE(Widths(), (std::vector<std::int32_t>{8, 8}));
}

void PointerTest::sizeFieldClampsOnlyWhenTheFocusMovesOnInTheWindow_data() {
  QTest::addColumn<QString>("away");  // how the field loses the keyboard for a while
  QTest::addColumn<QString>("next");  // how the user then moves on inside the window
  QTest::newRow("Alt alone, then a press on the picture") << "Alt"
                                                          << "picture";
  QTest::newRow("Alt+F and Escape, then a press on a marker") << "Alt+F Esc"
                                                              << "marker";
  QTest::newRow("File menu by the mouse closed with Escape, then Clear all") << "File menu Esc"
                                                                             << "Clear all";
  QTest::newRow("Ctrl+S dialog cancelled, then Tab") << "Ctrl+S"
                                                     << "Tab";
  QTest::newRow("about box, then a press on the picture") << "about"
                                                          << "picture";
  QTest::newRow("error box, then Tab") << "error"
                                       << "Tab";
  QTest::newRow("another application, then a press on a marker") << "other"
                                                                 << "marker";
}

// A menu taking the keyboard, a modal box or another application is no move to another
// control of the window: the text typed stays, and so does the markers' size, until the user
// moves on inside the window.
void PointerTest::sizeFieldClampsOnlyWhenTheFocusMovesOnInTheWindow() {
  QFETCH(QString, away);
  QFETCH(QString, next);
  AboutBox = new TAboutBox(form_.get());
  Click({300, 200});  // a marker, centred at (300, 200)
  TypeSize(QStringLiteral("150"));
  QCOMPARE(Widths(), (std::vector<std::int32_t>{150}));
  QLineEdit* edit = form_->SizeSpinEdit->Edit();

  std::unique_ptr<QWidget> other;
  if (away == "Alt") {
    QTest::keyClick(edit, Qt::Key_Alt);
    QTRY_COMPARE(QApplication::focusWidget(), form_->MainMenu1);
  } else if (away == "Alt+F Esc") {
    QTest::keyClick(edit, Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(form_->File1->isVisible());
    QTest::keyClick(form_->File1, Qt::Key_Escape);
    QTRY_VERIFY(!form_->File1->isVisible());
  } else if (away == "File menu Esc") {
    const QRect title = form_->MainMenu1->actionGeometry(form_->File1->menuAction());
    QTest::mouseClick(form_->MainMenu1, Qt::LeftButton, {}, title.center());
    QTRY_VERIFY(form_->File1->isVisible());
    QTest::keyClick(form_->File1, Qt::Key_Escape);
    QTRY_VERIFY(!form_->File1->isVisible());
  } else if (away == "Ctrl+S") {
    OnNextModal<QDialog>([](QDialog* dialog) { dialog->reject(); });
    QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
  } else if (away == "about") {
    OnNextModal<TAboutBox>(
        [](TAboutBox* box) { QTest::mouseClick(box->OKButton, Qt::LeftButton); });
    form_->HelpAboutItem->trigger();
  } else if (away == "error") {
    OnNextModal<QMessageBox>(
        [](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton); });
    RunGuarded([] { throw std::runtime_error("Stream read error"); });
  } else if (away == "other") {
    other = std::make_unique<QWidget>();
    other->show();
    other->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(other.get()));
  }
  QVERIFY(!QApplication::activeModalWidget());
  // What the window manager does when a box closes or the user comes back.
  form_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("150"));
  QCOMPARE(Widths(), (std::vector<std::int32_t>{150}));

  if (next == "picture") {
    Press({50, 50});  // the field is rewritten before the press is handled
    QCOMPARE(Widths(), (std::vector<std::int32_t>{100}));
    Release({50, 50});
    QCOMPARE(Widths(), (std::vector<std::int32_t>{100, 100}));
  } else if (next == "marker") {
    Click({300, 200});
    QCOMPARE(Widths(), (std::vector<std::int32_t>{100}));
  } else if (next == "Tab") {
    QTRY_COMPARE(QApplication::focusWidget(), edit);  // the box gave the field its focus back
    QTest::keyClick(edit, Qt::Key_Tab);
    QCOMPARE(Widths(), (std::vector<std::int32_t>{100}));
  } else if (next == "Clear all") {
    QTest::mouseClick(form_->ClearButton, Qt::LeftButton);
    QCOMPARE(Model().Count(), 0);
  }
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("100"));
  QCOMPARE(form_->PointSize(), 100);
  if (Model().Count() > 0) QCOMPARE(Model().At(1).left, 300 - 50);  // about its centre
  QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1);
}

void PointerTest::sizeFieldKeysAndArrows() {
  Click({300, 200});
  QLineEdit* edit = form_->SizeSpinEdit->Edit();
  QSignalSpy changes(form_->SizeSpinEdit, &SpinEdit::change);
  QTest::mouseClick(form_->SizeSpinEdit->UpButton(), Qt::LeftButton);
  QCOMPARE(QApplication::focusWidget(), edit);  // a press on an arrow takes the focus
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("21"));
  QCOMPARE(Widths(), (std::vector<std::int32_t>{21}));
  QTest::keyClick(edit, Qt::Key_Down);
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("20"));
  QCOMPARE(changes.count(), 2);

  // Letters, Enter and other symbols are refused; the field's text stays.
  for (Qt::Key key : {Qt::Key_A, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Slash}) {
    QTest::keyClick(edit, key);
  }
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("20"));
  QCOMPARE(changes.count(), 2);

  // Up at 100 and Down at 8 change nothing and signal nothing.
  form_->SizeSpinEdit->SetText(QStringLiteral("100"));
  changes.clear();
  QTest::keyClick(edit, Qt::Key_Up);
  form_->SizeSpinEdit->SetText(QStringLiteral("8"));
  QTest::keyClick(edit, Qt::Key_Down);
  QCOMPARE(changes.count(), 1);  // only the SetText to 8
  // Up from a text outside the range steps from its value and clamps.
  form_->SizeSpinEdit->SetText(QStringLiteral("-40"));
  QTest::keyClick(edit, Qt::Key_Up);
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("8"));
  form_->SizeSpinEdit->SetText(QStringLiteral("2147483647"));
  QTest::keyClick(edit, Qt::Key_Up);
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("100"));

  // A held arrow repeats.
  form_->SizeSpinEdit->SetText(QStringLiteral("20"));
  QTest::mousePress(form_->SizeSpinEdit->DownButton(), Qt::LeftButton);
  QTRY_VERIFY(form_->PointSize() <= 17);
  QTest::mouseRelease(form_->SizeSpinEdit->DownButton(), Qt::LeftButton);
  const int stopped = form_->PointSize();
  QTest::qWait(250);
  QCOMPARE(form_->PointSize(), stopped);

  // The wheel does nothing to the field.
  Wheel(edit, -120);
  QCOMPARE(form_->PointSize(), stopped);
}

void PointerTest::sizesOfZeroAndBelowHideMarkersAndKeepCentres() {
  Click({100, 100});
  TypeSize(QStringLiteral("0"));
  QCOMPARE(Widths(), (std::vector<std::int32_t>{0}));
  QVERIFY(SameImage(Viewport()->grab().toImage(), Expected()));
  QCOMPARE(Viewport()->grab().toImage().pixel(100, 100),
           form_->ScrollBox1->palette().color(QPalette::Window).rgb());
  Click({100, 100});  // not hit: a new marker, also of size 0
  QCOMPARE(Model().Count(), 2);
  TypeSize(QStringLiteral("-7"));
  QCOMPARE(Widths(), (std::vector<std::int32_t>{-7, -7}));
  Click({100, 100}, Qt::RightButton);  // free area: removes the newest
  QCOMPARE(Model().Count(), 1);
  TypeSize(QStringLiteral("20"));
  QCOMPARE(Model().At(1).left, 90);
  QCOMPARE(Model().At(1).top, 90);
}

void PointerTest::wheelScrollsTenPixelsANotchOnlyWhileTheViewHasFocus() {
  form_->Image1->SetPicture(Gradient(1000, 2000));
  PictureView* view = form_->ScrollBox1;
  Wheel(Viewport(), -120);
  QCOMPARE(view->VerticalPosition(), 10);
  Wheel(Viewport(), -120);
  Wheel(Viewport(), 120);
  QCOMPARE(view->VerticalPosition(), 10);
  // High-resolution wheels: the rotation adds up, remainders carried with their sign.
  for (int i = 0; i < 4; ++i) Wheel(Viewport(), -30);
  QCOMPARE(view->VerticalPosition(), 20);
  Wheel(Viewport(), -50);
  QCOMPARE(view->VerticalPosition(), 20);
  Wheel(Viewport(), -10);
  QCOMPARE(view->VerticalPosition(), 25);
  // Over another control, the wheel still goes to the focused view.
  Wheel(form_->SizeSpinEdit->Edit(), -120);
  QCOMPARE(view->VerticalPosition(), 35);
  QCOMPARE(view->HorizontalPosition(), 0);
  // No further than the ends of the range.
  Wheel(Viewport(), 120 * 50);
  QCOMPARE(view->VerticalPosition(), 0);
  for (int i = 0; i < 400; ++i) Wheel(Viewport(), -120);
  QCOMPARE(view->VerticalPosition(), view->verticalScrollBar()->maximum());

  // With the focus in the size field, the wheel scrolls nothing; after a press on the
  // picture it does again.
  view->SetVerticalPosition(100);
  TypeSize(QStringLiteral("20"));
  Wheel(Viewport(), -120);
  QCOMPARE(view->VerticalPosition(), 100);
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("20"));
  Click({300, 200});
  Wheel(Viewport(), -120);
  QCOMPARE(view->VerticalPosition(), 110);
}

void PointerTest::theWindowRefusesTheMarkerAfter65535() {
  MarkerModel& model = form_->Markers();
  for (std::uint32_t i = 0; i < kMaxMarkers; ++i) {
    model.AddMarker(10 + static_cast<int>(i % 200), 10, kAllClasses[i % 4], 20,
                    form_->PictureRectangle());
  }
  const QString r = Counter(MarkerClass::R);
  Click({400, 300});
  QCOMPARE(Model().Count(), 65535);
  QCOMPARE(Counter(MarkerClass::R), r);
  Click({400, 300}, Qt::RightButton);
  QCOMPARE(Model().Count(), 65534);
  Click({400, 300});
  QCOMPARE(Model().Count(), 65535);
  QCOMPARE(Model().At(65535).left, 390);
  QVERIFY(SameImage(Viewport()->grab().toImage(), Expected()));
}

void PointerTest::clearAllEmptiesTheListAndFocusesTheView() {
  Click({100, 100});
  QTest::mouseClick(form_->SpeedButtons[3], Qt::LeftButton);
  Click({200, 100});
  TypeSize(QStringLiteral("30"));
  QTest::mouseClick(form_->ClearButton, Qt::LeftButton);
  QCOMPARE(Model().Count(), 0);
  for (MarkerClass k : kAllClasses) QCOMPARE(Counter(k), QStringLiteral("0"));
  QCOMPARE(QApplication::focusWidget(), form_->ScrollBox1);
  QCOMPARE(Model().CurrentClass(), MarkerClass::K);
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("30"));
  QVERIFY(SameImage(Viewport()->grab().toImage(), Expected()));
}

void PointerTest::readoutShowsThePixelAndThePicturePoint() {
  Move({30, 40}, Qt::NoButton);
  QCOMPARE(Panel(1), QStringLiteral("R: 255"));
  QCOMPARE(Panel(2), QStringLiteral("G: 255"));
  QCOMPARE(Panel(3), QStringLiteral("B: 255"));
  QCOMPARE(Panel(4), QStringLiteral("30,40"));
  QVERIFY(Panel(0).isEmpty());
  // An empty raster was made by the read; the control keeps its size.
  QVERIFY(form_->Image1->HasPicture());
  QCOMPARE(form_->Image1->Width(), 625);

  form_->Image1->SetPicture(Gradient(1000, 2000));
  form_->ScrollBox1->SetVerticalPosition(100);
  Move({30, 40}, Qt::NoButton);  // picture point (30, 140)
  QCOMPARE(Panel(1), QStringLiteral("R: 30"));
  QCOMPARE(Panel(2), QStringLiteral("G: 140"));
  QCOMPARE(Panel(3), QStringLiteral("B: 230"));
  QCOMPARE(Panel(4), QStringLiteral("30,140"));
  // Over a marker the readout is still the picture point under the pointer.
  Click({200, 50});
  Move({195, 45}, Qt::NoButton);
  QCOMPARE(Panel(4), QStringLiteral("195,145"));
  QCOMPARE(Panel(1), QStringLiteral("R: 195"));
  // Over the bare view nothing changes.
  form_->Image1->SetPicture(Gradient(100, 100));
  form_->ScrollBox1->SetVerticalPosition(0);
  Move({500, 300}, Qt::NoButton);
  QCOMPARE(Panel(4), QStringLiteral("195,145"));
}

// A window opened under the pointer, or a box closed from over it: the pointer enters the view
// without moving, and the platform gives only the entry's position.
void PointerTest::pointerEnteringWithoutMovingIsShownWhereItEntered() {
  form_->Image1->SetPicture(Gradient(1000, 2000));
  form_->ScrollBox1->SetVerticalPosition(100);
  const auto enter = [this](QPoint at) {
    QEnterEvent event(at, Viewport()->mapTo(form_.get(), QPointF(at)),
                      Viewport()->mapToGlobal(QPointF(at)));
    QApplication::sendEvent(Viewport(), &event);
  };
  enter({30, 40});  // picture point (30, 140)
  QCOMPARE(Panel(1), QStringLiteral("R: 30"));
  QCOMPARE(Panel(2), QStringLiteral("G: 140"));
  QCOMPARE(Panel(3), QStringLiteral("B: 230"));
  QCOMPARE(Panel(4), QStringLiteral("30,140"));
  // Over a marker, too, it is the picture point; entering places nothing.
  Click({200, 50});
  enter({195, 45});
  QCOMPARE(Panel(4), QStringLiteral("195,145"));
  QCOMPARE(Model().Count(), 1);
  // A drag that comes back into the view goes on with its own moves: the entry moves nothing.
  Press({200, 50});
  enter({100, 100});
  QCOMPARE(Panel(4), QStringLiteral("195,145"));
  QCOMPARE(Model().At(1).left, 190);
  Release({200, 50});
}

// A black picture is memory of zero words; the painter must still be handed opaque pixels, and
// the readout must read black.
void PointerTest::blackPictureReachesTheScreenAsOpaqueBlack() {
  form_->Image1->SetPicture(RasterImage(300, 200, 24));
  Click({100, 80});
  Move({10, 10}, Qt::NoButton);
  QCOMPARE(Panel(1), QStringLiteral("R: 0"));
  QCOMPARE(Panel(2), QStringLiteral("G: 0"));
  QCOMPARE(Panel(3), QStringLiteral("B: 0"));
  const QImage shot = Viewport()->grab().toImage();
  QCOMPARE(shot.pixel(10, 10), QRgb(0xFF000000u));
  QCOMPARE(shot.pixel(100, 80), QRgb(Expected().pixel(100, 80)));
  if (shot.format() != QImage::Format_RGB32) return;
  // Read the stored words, not pixel(), which would set the top byte itself.
  for (int y = 0; y < shot.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
    for (int x = 0; x < shot.width(); ++x) {
      if (qAlpha(line[x]) != 0xFF) QFAIL(qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
    }
  }
}

void PointerTest::screenMatchesBurnMarkersPixelForPixel() {
  form_->Image1->SetPicture(Gradient(1000, 800));
  MarkerModel& model = form_->Markers();
  const PictureRect picture = form_->PictureRectangle();
  int i = 0;
  for (int y = -5; y <= 820; y += 23) {
    for (int x = -5; x <= 1010; x += 31) {
      model.AddMarker(x, y, kAllClasses[i % 4], 8 + i % 40, picture);
      ++i;
    }
  }
  for (QPoint scroll : {QPoint(0, 0), QPoint(137, 59), QPoint(10000, 10000)}) {
    form_->ScrollBox1->horizontalScrollBar()->setValue(scroll.x());
    form_->ScrollBox1->SetVerticalPosition(scroll.y());
    QVERIFY(SameImage(Viewport()->grab().toImage(), Expected()));
  }
  // Markers spread far apart and a size far above the usual ones.
  form_->ScrollBox1->horizontalScrollBar()->setValue(0);
  form_->ScrollBox1->SetVerticalPosition(0);
  model.MoveMarker(1, 5000000, -4000000);
  model.MoveMarker(2, -300, -200);
  QVERIFY(SameImage(Viewport()->grab().toImage(), Expected()));
  model.ResizeMarkers(3001);
  QVERIFY(SameImage(Viewport()->grab().toImage(), Expected()));
  model.ResizeMarkers(17);

  // And the whole picture burnt at once agrees with what each scrolled view showed: a marker
  // that the view draws at content (x, y) lands on picture pixel (x, y).
  RasterImage burnt = *form_->Image1->Picture();
  BurnMarkers(burnt, Model().Markers(), 0, 0);
  const QImage shot = Viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const int hpos = form_->ScrollBox1->HorizontalPosition();
  const int vpos = form_->ScrollBox1->VerticalPosition();
  QCOMPARE(shot.pixel(10, 10) & 0x00FFFFFFu, burnt.At(10 + hpos, 10 + vpos));
}

// The window's own backing store holds what the user sees after partial repaints; compare it
// after drags, removals and resizes that repaint only the areas that changed.
void PointerTest::changedAreasAloneAreRepaintedCorrectly() {
  form_->Image1->SetPicture(Gradient(800, 600));
  const auto on_screen = [this] {
    QCoreApplication::processEvents();
    const QPoint origin = Viewport()->mapTo(form_.get(), QPoint(0, 0));
    const QPixmap window = form_->screen()->grabWindow(form_->winId());
    return window.copy(QRect(origin, Viewport()->size())).toImage();
  };
  if (on_screen().isNull()) QSKIP("this platform cannot read back its windows");
  Click({100, 100});
  Click({110, 105});
  Click({300, 200});
  Press({300, 200});
  for (int step = 1; step <= 10; ++step) Move({300 - 17 * step, 200 - 9 * step});
  Release({130, 110});
  QVERIFY(SameImage(on_screen(), Expected()));
  Click({110, 105}, Qt::RightButton);
  QVERIFY(SameImage(on_screen(), Expected()));
  TypeSize(QStringLiteral("45"));
  QVERIFY(SameImage(on_screen(), Expected()));
  Wheel(Viewport(), -120);
  QVERIFY(SameImage(on_screen(), Expected()));
}

void PointerTest::scrollRangeCoversMarkersPastThePicture() {
  QCOMPARE(form_->ScrollBox1->verticalScrollBar()->maximum(), 0);
  Click({620, 380});  // clamped inside; the marker reaches past both edges
  QCOMPARE(form_->ScrollBox1->ExtentWidth(), 630);
  QCOMPARE(form_->ScrollBox1->ExtentHeight(), 390);
  Press({620, 380});
  Move({5000, 5000});
  Release({5000, 5000});
  QCOMPARE(form_->ScrollBox1->ExtentWidth(), 635);
  QCOMPARE(form_->ScrollBox1->ExtentHeight(), 395);
  QVERIFY(form_->ScrollBox1->verticalScrollBar()->maximum() > 0);
  form_->Markers().RemoveLastMarker();
  QCOMPARE(form_->ScrollBox1->ExtentWidth(), 625);
  QCOMPARE(form_->ScrollBox1->verticalScrollBar()->maximum(), 0);
}

void PointerTest::lineAndPageStepsScrollInSmoothMoves() {
  form_->Image1->SetPicture(Gradient(3000, 3000));
  QCoreApplication::processEvents();  // the scroll bars take their place
  QScrollBar* bar = form_->ScrollBox1->verticalScrollBar();
  const int visible = Viewport()->height();
  QCOMPARE(bar->pageStep(), visible * 9 / 10);
  QCOMPARE(bar->singleStep(), bar->pageStep() / 10);

  QSignalSpy moves(bar, &QScrollBar::valueChanged);
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);

  QTRY_COMPARE(bar->value(), bar->singleStep());
  const int line = bar->singleStep();
  QList<int> expected;
  for (int i = 1; i <= 4; ++i) expected << line / 4 * i;
  if (line % 4 != 0) expected << line;
  QList<int> seen;
  for (const QList<QVariant>& args : moves) seen << args.at(0).toInt();
  QCOMPARE(seen, expected);

  moves.clear();
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  QTRY_COMPARE(bar->value(), line + bar->pageStep());
  QVERIFY(moves.count() >= 12);
  QCOMPARE(moves.first().at(0).toInt(), line + bar->pageStep() / 12);
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  QTRY_COMPARE(bar->value(), line);
  // Near the end the moves stop at the range.
  bar->setValue(bar->maximum() - 1);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  QTest::qWait(200);
  QCOMPARE(bar->value(), bar->maximum());
}

QTEST_MAIN(PointerTest)
#include "test_pointer.moc"

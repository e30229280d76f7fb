// A mouse button held while the window stops receiving the pointer: a modal box opened by a key
// during a press, the pointer slid off a held arrow, a press on the bare view. Whatever the window
// was doing for that press must not outlive it.
// Mouse events go through the window, as the platform delivers them: the release over a box
// reaches the box, not the window that saw the press.
#define QTEST_QPA_MOUSE_HANDLING
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <vector>

#include "ABOUT.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "platform/PictureControl.h"
#include "platform/PictureView.h"
#include "platform/SpinEdit.h"
#include "platform/StatusBar.h"

using namespace tallyspot;

namespace {

// Whether a value keeps its present value for the whole interval, looked at while the event
// loop runs: a timer left running shows as a change.
template <typename Value>
bool StaysFor(int interval_ms, Value value) {
  const auto first = value();
  QElapsedTimer watch;
  watch.start();
  while (watch.elapsed() < interval_ms) {
    QTest::qWait(20);
    if (value() != first) return false;
  }
  return true;
}

// The user lets go of the left button over a box.
void ReleaseOver(QWidget* box) {
  QTest::mouseRelease(box, Qt::LeftButton, {}, box->rect().center());
}

struct Place {
  std::int32_t left;
  std::int32_t top;
  bool operator==(const Place&) const = default;
};

}  // namespace

class HeldButtonTest : public QObject, MainWindowFixture {
  Q_OBJECT

 private slots:
  void init() { ShowMainWindow(32, /*with_about_box=*/true); }
  void cleanup() { CloseMainWindow(); }

  void modalBoxOpenedWhileAButtonIsHeldLeavesNothingBehind_data();
  void modalBoxOpenedWhileAButtonIsHeldLeavesNothingBehind();
  void anotherWindowTakingActivationEndsTheDrag();
  void heldArrowStepsOnThePressAndPausesOffTheArrow();
  void errorBoxOpensOverTheMainWindow();
  void pressOnTheBareViewLeavesThePictureAlone();

 private:
  std::vector<Place> Places() const {
    std::vector<Place> places;
    for (const Marker& m : Model().Markers()) places.push_back({m.left, m.top});
    return places;
  }
  std::vector<std::int32_t> Widths() const {
    std::vector<std::int32_t> widths;
    for (const Marker& m : Model().Markers()) widths.push_back(m.width);
    return widths;
  }
  QPoint Centre(const Place& p) const {
    const std::int32_t half = form_->PointSize() / 2;
    return QPoint(p.left + half, p.top + half);
  }
  // Moves the pointer with the buttons as they are, straight through the platform: no event
  // loop runs between two such moves, so no timer can fire in between.
  void SlideTo(QWidget* widget, QPoint p) {
    QWindow* window = form_->windowHandle();
    const QPointF local = window->mapFromGlobal(widget->mapToGlobal(QPointF(p)));
    QTest::lastMouseTimestamp += 5;
    qt_handleMouseEvent(window, local, window->mapToGlobal(local), Qt::LeftButton, Qt::NoButton,
                        QEvent::MouseMove, {}, QTest::lastMouseTimestamp);
  }

  QTemporaryDir dir_;
};

void HeldButtonTest::modalBoxOpenedWhileAButtonIsHeldLeavesNothingBehind_data() {
  QTest::addColumn<QString>("held");
  QTest::addColumn<QString>("box");
  for (const char* held : {"marker", "free area", "up arrow"}) {
    for (const char* box : {"Ctrl+O", "Ctrl+S", "about", "error"}) {
      QTest::addRow("%s, %s", held, box) << QString(held) << QString(box);
    }
  }
}

void HeldButtonTest::modalBoxOpenedWhileAButtonIsHeldLeavesNothingBehind() {
  QFETCH(QString, held);
  QFETCH(QString, box);
  // Four markers A, B, C, D, placed in this order.
  for (const QPoint p : {QPoint(60, 60), QPoint(140, 60), QPoint(220, 60), QPoint(300, 60)}) {
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, p);
  }
  QCOMPARE(Model().Count(), 4);

  if (held == "marker") {
    // A is grabbed and dragged a little before the box comes.
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, {60, 60});
    QTest::mouseMove(Viewport(), {70, 75});
    QCOMPARE(Places().front(), (Place{60, 65}));
  } else if (held == "free area") {
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, {400, 200});
  } else {
    QTest::mousePress(form_->SizeSpinEdit->UpButton(), Qt::LeftButton);
    QVERIFY(form_->PointSize() >= 21);
  }
  const std::vector<Place> before = Places();

  int closed = 0;
  const auto release_and_close = [&closed](QDialog* d) {
    ReleaseOver(d);
    d->reject();
    ++closed;
  };
  QWidget* keys = QApplication::focusWidget();
  QVERIFY(keys != nullptr);
  if (box == "Ctrl+O" || box == "Ctrl+S") {
    OnNextModal<QFileDialog>(release_and_close);
    QTest::keyClick(keys, box == "Ctrl+O" ? Qt::Key_O : Qt::Key_S, Qt::ControlModifier);
  } else if (box == "about") {
    OnNextModal<TAboutBox>(release_and_close);
    form_->HelpAboutItem->trigger();
  } else {
    // The file named is not there; the box that says so takes the release.
    const QString missing = dir_.filePath("missing.jpg");
    OnNextModal<QFileDialog>([&](QFileDialog* d) {
      OnNextModal<QMessageBox>(
          [&](QMessageBox* error) {
            ReleaseOver(error);
            error->button(QMessageBox::Ok)->click();
            ++closed;
          },
          QStringLiteral("ErrorBox"));
      d->selectFile(missing);
      static_cast<QDialog*>(d)->accept();
    });
    QTest::keyClick(keys, Qt::Key_O, Qt::ControlModifier);
  }
  QTRY_COMPARE(closed, 1);
  QVERIFY(!QApplication::activeModalWidget());
  // The desktop hands the window the keyboard back.
  form_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));

  // Nothing keeps going on its own: the size and the markers stay as they were left.
  const std::int32_t size = form_->PointSize();
  const auto state = [this] { return std::make_pair(Places(), Widths()); };
  QVERIFY2(StaysFor(1000, state), "the markers changed after the box closed");
  QCOMPARE(form_->PointSize(), size);
  QCOMPARE(Widths(), std::vector<std::int32_t>(4, size));
  // The press cut short placed nothing, and the marker grabbed stays where it was moved to.
  QCOMPARE(Places(), before);

  // A right click on free area removes the newest marker, D; one on B removes B.
  QTest::mouseClick(Viewport(), Qt::RightButton, {}, {500, 300});
  QCOMPARE(Places(), (std::vector<Place>{before[0], before[1], before[2]}));
  QTest::mouseClick(Viewport(), Qt::RightButton, {}, Centre(before[1]));
  QCOMPARE(Places(), (std::vector<Place>{before[0], before[2]}));
  // And a left click places a marker where it is made.
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, {400, 300});
  QCOMPARE(Model().Count(), 3);
}

// Another window takes activation while a marker is dragged. Back in the window with the
// button still down, the rest of the hold moves no marker, neither the one grabbed nor one the
// pointer passes over; once the button is up, clicks act on what is under them again.
void HeldButtonTest::anotherWindowTakingActivationEndsTheDrag() {
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, {100, 100});
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, {300, 100});
  QTest::mousePress(Viewport(), Qt::LeftButton, {}, {100, 100});
  QTest::mouseMove(Viewport(), {110, 100});
  const std::vector<Place> dragged = Places();
  QCOMPARE(dragged.front(), (Place{100, 90}));

  QWidget other;
  other.show();
  other.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&other));
  form_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  QTest::mouseMove(Viewport(), {200, 120});
  QTest::mouseMove(Viewport(), {300, 100});
  QTest::mouseMove(Viewport(), {320, 130});
  QCOMPARE(Places(), dragged);
  QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, {320, 130});
  QCOMPARE(Places(), dragged);

  QTest::mouseClick(Viewport(), Qt::RightButton, {}, {110, 100});
  QCOMPARE(Places(), (std::vector<Place>{dragged[1]}));
}

// One press, the pointer slid off the arrow and back on three times before the repeat could
// begin: one step. Off the arrow the repeat waits; back on it goes on.
void HeldButtonTest::heldArrowStepsOnThePressAndPausesOffTheArrow() {
  QToolButton* up = form_->SizeSpinEdit->UpButton();
  const QPoint on = up->rect().center();
  const QPoint off(on.x(), -20);
  QTest::mousePress(up, Qt::LeftButton, {}, on);
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("21"));
  SlideTo(up, off);
  for (int i = 0; i < 3; ++i) {
    SlideTo(up, on);
    SlideTo(up, off);
  }
  QCOMPARE(form_->SizeSpinEdit->Text(), QStringLiteral("21"));
  // Well past the repeat's delay, off the arrow nothing steps.
  QVERIFY(StaysFor(SpinEdit::kRepeatDelayMs + 4 * SpinEdit::kRepeatIntervalMs,
                   [this] { return form_->SizeSpinEdit->Text(); }));
  SlideTo(up, on);
  QTRY_VERIFY(form_->PointSize() >= 23);
  QTest::mouseRelease(up, Qt::LeftButton, {}, on);
  QVERIFY(StaysFor(3 * SpinEdit::kRepeatIntervalMs, [this] { return form_->PointSize(); }));

  // A press without the mouse, as a screen reader's press action makes it, steps once each
  // time and leaves nothing running.
  const std::int32_t released = form_->PointSize();
  up->click();
  up->click();
  QCOMPARE(form_->PointSize(), released + 2);
  QVERIFY(StaysFor(SpinEdit::kRepeatDelayMs + 2 * SpinEdit::kRepeatIntervalMs,
                   [this] { return form_->PointSize(); }));
}

// The error of a file command comes just after its dialog has gone, when no window of the
// program is active; the box still belongs to the main window and opens over it.
void HeldButtonTest::errorBoxOpensOverTheMainWindow() {
  form_->move(40, 30);
  QTRY_COMPARE(form_->pos(), QPoint(40, 30));
  QWidget* parent = nullptr;
  QRect box_frame;
  OnNextModal<QFileDialog>([&](QFileDialog* d) {
    OnNextModal<QMessageBox>(
        [&](QMessageBox* error) {
          parent = error->parentWidget();
          box_frame = error->frameGeometry();
          error->button(QMessageBox::Ok)->click();
        },
        QStringLiteral("ErrorBox"));
    d->selectFile(dir_.filePath("missing.bmp"));
    static_cast<QDialog*>(d)->accept();
  });
  form_->FileOpenItem->trigger();
  QTRY_VERIFY(!box_frame.isNull());
  QCOMPARE(parent, form_.get());
  const QPoint centre = form_->frameGeometry().center();
  QVERIFY2((box_frame.center() - centre).manhattanLength() < 40,
           qPrintable(QStringLiteral("the box is centred at (%1, %2), the window at (%3, %4)")
                          .arg(box_frame.center().x())
                          .arg(box_frame.center().y())
                          .arg(centre.x())
                          .arg(centre.y())));
}

// Right of a small picture lies bare view. A left press there takes the pointer for nobody: the
// readout does not follow it over the picture, and its release there places nothing, even with
// a press of the picture still pending.
void HeldButtonTest::pressOnTheBareViewLeavesThePictureAlone() {
  form_->Image1->SetPicture(Gradient(200, 150));
  StatusBar* status = form_->StatusBar1;
  // A right press on the picture let go over the bare view leaves the picture's press pending.
  QTest::mousePress(Viewport(), Qt::RightButton, {}, {50, 50});
  QTest::mouseRelease(Viewport(), Qt::RightButton, {}, {400, 300});
  QCOMPARE(status->PanelText(4), QStringLiteral("50,50"));

  QTest::mousePress(Viewport(), Qt::LeftButton, {}, {400, 300});
  QTest::mouseMove(Viewport(), {100, 80});
  QTest::mouseMove(Viewport(), {120, 90});
  QCOMPARE(status->PanelText(4), QStringLiteral("50,50"));
  QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, {120, 90});
  QCOMPARE(Model().Count(), 0);

  // Afterwards the pointer is followed again, and a click places a marker.
  QTest::mouseMove(Viewport(), {121, 91});
  QCOMPARE(status->PanelText(4), QStringLiteral("121,91"));
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, {100, 80});
  QCOMPARE(Model().Count(), 1);
}

QTEST_MAIN(HeldButtonTest)
#include "test_held_button.moc"

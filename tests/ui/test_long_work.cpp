// Long work keeps the windows alive and takes no input: what it returns and throws comes back,
// input during it is dropped, a close request waits for the handler (and its error box), the
// busy pointer shows only for long work, and short work runs exactly as it always did.
#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtTest>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "ModalDriver.h"
#include "imaging/Errors.h"
#include "platform/ErrorBox.h"
#include "platform/LongWork.h"

using namespace std::chrono_literals;
using tallyspot::RunLongWork;

namespace {

// Counts the input it is given.
class InputCounter : public QWidget {
 public:
  int presses = 0;
  int keys = 0;
  int wheels = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
  void keyPressEvent(QKeyEvent*) override { ++keys; }
  void wheelEvent(QWheelEvent*) override { ++wheels; }
};

void SendInput(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton);
  QTest::keyClick(widget, Qt::Key_A);
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  QApplication::sendEvent(widget, &wheel);
}

// What a desktop's close box sends a window.
void RequestClose(QWidget* widget) {
  QCloseEvent close;
  QApplication::sendEvent(widget->windowHandle(), &close);
}

}  // namespace

class TestLongWork : public QObject {
  Q_OBJECT

 private slots:
  void ReturnsWhatTheWorkReturnsAndThrowsWhatItThrows_data();
  void ReturnsWhatTheWorkReturnsAndThrowsWhatItThrows();
  void InputDuringLongWorkIsDropped();
  void ShortWorkLeavesEventsForAfterwards();
  void BusyPointerOnlyAfterHalfASecond();
  void CloseRequestWaitsForTheHandlerAndItsErrorBox();
  void WorkOnTheWindowThreadTakesNoInputBetweenSteps();
  void CommandsThatComeWithoutInputAreRefused();
  void ABoxThatOpensDuringTheWorkCanBeClosed();
};

void TestLongWork::ReturnsWhatTheWorkReturnsAndThrowsWhatItThrows_data() {
  QTest::addColumn<int>("sleep_ms");
  QTest::newRow("short") << 0;
  QTest::newRow("long") << 300;
}

void TestLongWork::ReturnsWhatTheWorkReturnsAndThrowsWhatItThrows() {
  QFETCH(int, sleep_ms);
  const auto pause = std::chrono::milliseconds(sleep_ms);
  const std::string value = RunLongWork([&] {
    std::this_thread::sleep_for(pause);
    return std::string("picture");
  });
  QCOMPARE(value, std::string("picture"));
  try {
    RunLongWork([&] {
      std::this_thread::sleep_for(pause);
      throw tallyspot::EFOpenError("/tmp/a.bmp");
    });
    QFAIL("the error was lost");
  } catch (const tallyspot::EFOpenError& e) {
    QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Cannot open file /tmp/a.bmp"));
  }
}

void TestLongWork::InputDuringLongWorkIsDropped() {
  InputCounter widget;
  widget.resize(50, 50);
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget));
  bool sent = false;
  QTimer::singleShot(150, &widget, [&] {
    SendInput(&widget);
    sent = true;
  });
  RunLongWork([] { std::this_thread::sleep_for(400ms); });
  QVERIFY(sent);
  QCoreApplication::processEvents();
  QCOMPARE(widget.presses, 0);
  QCOMPARE(widget.keys, 0);
  QCOMPARE(widget.wheels, 0);
  // Afterwards input reaches the window again.
  SendInput(&widget);
  QCOMPARE(widget.presses, 1);
  QCOMPARE(widget.keys, 1);
  QCOMPARE(widget.wheels, 1);
}

void TestLongWork::ShortWorkLeavesEventsForAfterwards() {
  // Work the desktop cannot notice runs with the window thread waiting, as before: what was
  // queued meanwhile (a key typed in a dialog) is handled after it, not dropped.
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  RunLongWork([] { std::this_thread::sleep_for(5ms); });
  QVERIFY(!ran);
  QTRY_VERIFY(ran);
}

void TestLongWork::BusyPointerOnlyAfterHalfASecond() {
  QWidget widget;
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget));
  bool early_busy = true;
  bool late_busy = false;
  QTimer::singleShot(250, [&] { early_busy = QGuiApplication::overrideCursor() != nullptr; });
  QTimer::singleShot(800, [&] {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    late_busy = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
  });
  RunLongWork([] { std::this_thread::sleep_for(1000ms); });
  QVERIFY(!early_busy);
  QVERIFY(late_busy);
  QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TestLongWork::CloseRequestWaitsForTheHandlerAndItsErrorBox() {
  QWidget window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  bool box_while_open = false;
  OnNextModal<QMessageBox>([&](QMessageBox* box) {
    box_while_open = window.isVisible();
    box->accept();
  });
  tallyspot::RunGuarded(
      [&] {
        QTimer::singleShot(100, &window, [&] { RequestClose(&window); });
        RunLongWork([] { std::this_thread::sleep_for(400ms); });
        // The work has ended; the handler goes on and its window is still there.
        QVERIFY(window.isVisible());
        throw tallyspot::EWriteError();
      },
      &window);
  QVERIFY(box_while_open);
  QTRY_VERIFY(!window.isVisible());
}

void TestLongWork::WorkOnTheWindowThreadTakesNoInputBetweenSteps() {
  InputCounter widget;
  widget.resize(50, 50);
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget));
  int fired = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++fired;
    SendInput(&widget);
  });
  timer.start(20);
  {
    tallyspot::LongWorkOnWindowThread work;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 400) {
      std::this_thread::sleep_for(2ms);
      work.Turn();
    }
  }
  timer.stop();
  // The event loop turned (the timer fired) while the input it sent was dropped.
  QVERIFY(fired > 0);
  QCOMPARE(widget.presses + widget.keys + widget.wheels, 0);
}

// A screen reader, a global menu or another program's automation triggers an action, or calls
// a command's handler, without any input that the hold could drop: the command is refused then,
// not run later, and the actions say they are off; afterwards all is as it was.
void TestLongWork::CommandsThatComeWithoutInputAreRefused() {
  QWidget window;
  auto* on = new QAction(QStringLiteral("Open"), &window);
  auto* off = new QAction(QStringLiteral("Greyed"), &window);
  off->setEnabled(false);
  int triggered = 0;
  int handled = 0;
  QObject::connect(on, &QAction::triggered, [&] { ++triggered; });
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  bool on_during = true;
  QTimer::singleShot(150, &window, [&] {
    on_during = on->isEnabled();
    on->trigger();
    tallyspot::RunCommand([&] { ++handled; }, &window);
  });
  RunLongWork([] { std::this_thread::sleep_for(400ms); });
  QCoreApplication::processEvents();
  QVERIFY(!on_during);
  QCOMPARE(triggered, 0);
  QCOMPARE(handled, 0);
  QVERIFY(on->isEnabled());
  QVERIFY(!off->isEnabled());
  on->trigger();
  tallyspot::RunCommand([&] { ++handled; }, &window);
  QCOMPARE(triggered, 1);
  QCOMPARE(handled, 1);
}

// A modal box that opens while the work runs takes input and closes when answered; the hold
// that keeps the desktop's close requests for later must not keep its close too, or the box,
// and the work waiting for it, would stand for ever.
void TestLongWork::ABoxThatOpensDuringTheWorkCanBeClosed() {
  QWidget window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  int answer = -1;
  bool box_gone = false;
  OnNextModal<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
  QTimer::singleShot(100, &window, [&] {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Box"), QStringLiteral("During the work"),
                    QMessageBox::Ok | QMessageBox::Cancel, &window);
    answer = box.exec();
    box_gone = !box.isVisible();
  });
  RunLongWork([] { std::this_thread::sleep_for(600ms); });
  QTRY_VERIFY(answer != -1);
  QCOMPARE(answer, int(QMessageBox::Cancel));
  QVERIFY(box_gone);
  QVERIFY(QApplication::activeModalWidget() == nullptr);
}

QTEST_MAIN(TestLongWork)
#include "test_long_work.moc"

#include "platform/LongWork.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tallyspot {

namespace {

// Work that ends within this is done as it always was, with the window thread waiting: a
// desktop's liveness question waits no longer than this, and keys typed meanwhile are kept.
constexpr std::chrono::milliseconds kQuietWait{50};

// Everything by which a person acts on the program.
bool IsInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
      return true;
    default:
      return false;
  }
}

// Drops input, and keeps the desktop's close requests for later.
class InputHold final : public QObject {
 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override;
};

struct State {
  int holds = 0;
  int handlers = 0;
  std::unique_ptr<InputHold> hold;
  // The modal window that stood when the hold began, whose input is held like the rest; a modal
  // box that opens during the work takes input, so that it can be answered and closed.
  QPointer<QWidget> modal_at_start;
  // The actions turned off for the work, turned on again at its end.
  std::vector<QPointer<QAction>> actions;
  // Close requests kept back, carried out when no handler runs any more.
  std::vector<QPointer<QWindow>> closes;
};

State& Shared() {
  static State state;
  return state;
}

// The window of a receiver of events: a widget's own, or the widget a QWindow stands for.
QWidget* WindowOf(QObject* receiver) {
  if (receiver->isWidgetType()) return static_cast<QWidget*>(receiver)->window();
  if (receiver->isWindowType()) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->windowHandle() == receiver) return top;
    }
  }
  return nullptr;
}

// A modal box opened during the work, and the receiver is in it.
bool InNewModalBox(QObject* receiver) {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || modal == Shared().modal_at_start) return false;
  QWidget* window = WindowOf(receiver);
  return window != nullptr && window == modal;
}

bool InputHold::eventFilter(QObject* receiver, QEvent* event) {
  // The desktop's close request reaches a window as a close event of its QWindow, as does a
  // dialog's own close when it is answered: a box that opened during the work is let close
  // either way, since the work may be waiting for it.
  if (event->type() == QEvent::Close && receiver->isWindowType()) {
    if (InNewModalBox(receiver)) return false;
    std::vector<QPointer<QWindow>>& closes = Shared().closes;
    QPointer<QWindow> window(static_cast<QWindow*>(receiver));
    if (std::find(closes.begin(), closes.end(), window) == closes.end()) closes.push_back(window);
    event->ignore();
    return true;
  }
  return IsInput(event->type()) && !InNewModalBox(receiver);
}

// Every command of the program stays off while the work runs, by whatever route it would come:
// keys and the pointer are dropped by the hold, but a screen reader, a global menu or another
// program's automation trigger actions without any input. A disabled action is refused by Qt
// itself and is announced to a screen reader as unavailable. Only actions that are on are
// turned off, and exactly those are turned on again.
void HoldActions() {
  std::vector<QPointer<QAction>>& held = Shared().actions;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (QAction* action : top->findChildren<QAction*>()) {
      if (!action->isEnabled() || action->menu() != nullptr) continue;
      action->setEnabled(false);
      held.emplace_back(action);
    }
  }
}

void ReleaseActions() {
  for (const QPointer<QAction>& action : std::exchange(Shared().actions, {})) {
    if (action) action->setEnabled(true);
  }
}

// Queued, so that each close runs from the event loop once the handler has returned.
void CarryOutCloses() {
  State& state = Shared();
  for (const QPointer<QWindow>& window : std::exchange(state.closes, {})) {
    if (!window) continue;
    QMetaObject::invokeMethod(
        window.data(), [window] { window->close(); }, Qt::QueuedConnection);
  }
}

void BeginHold() {
  State& state = Shared();
  if (state.holds++ > 0) return;
  state.modal_at_start = QApplication::activeModalWidget();
  HoldActions();
  state.hold = std::make_unique<InputHold>();
  QCoreApplication::instance()->installEventFilter(state.hold.get());
}

void EndHold() {
  State& state = Shared();
  if (--state.holds > 0) return;
  QCoreApplication::instance()->removeEventFilter(state.hold.get());
  state.hold.reset();
  ReleaseActions();
  state.modal_at_start = nullptr;
  if (state.handlers == 0) CarryOutCloses();
}

class BusyPointer {
 public:
  ~BusyPointer() { Hide(); }
  void Show() {
    if (shown_) return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    shown_ = true;
  }
  void Hide() {
    if (!shown_) return;
    QGuiApplication::restoreOverrideCursor();
    shown_ = false;
  }

 private:
  bool shown_ = false;
};

}  // namespace

void RunLongWorkOnThread(const std::function<void()>& work) {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  bool in_loop = false;
  std::exception_ptr error;
  QEventLoop loop;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    const std::lock_guard<std::mutex> guard(lock);
    done = true;
    // The window thread is in the loop, or about to enter it: the quit, queued, ends it either way.
    if (in_loop) QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    ended.notify_one();
  });
  QElapsedTimer clock;
  clock.start();
  {
    // Short work ends before the desktop could notice: the window thread just waits, and events
    // that came meanwhile are handled afterwards, as they always were.
    std::unique_lock<std::mutex> guard(lock);
    in_loop = !ended.wait_for(guard, kQuietWait, [&] { return done; });
  }
  if (in_loop) {
    BeginHold();
    {
      BusyPointer busy;
      QTimer busy_timer;
      busy_timer.setSingleShot(true);
      QObject::connect(&busy_timer, &QTimer::timeout, &loop, [&busy] { busy.Show(); });
      busy_timer.start(std::max<qint64>(0, kBusyPointerDelay.count() - clock.elapsed()));
      loop.exec();
    }
    EndHold();
  }
  worker.join();
  if (error) std::rethrow_exception(error);
}

LongWorkOnWindowThread::LongWorkOnWindowThread() {
  since_turn_.start();
  since_start_.start();
}

LongWorkOnWindowThread::~LongWorkOnWindowThread() {
  if (busy_pointer_) QGuiApplication::restoreOverrideCursor();
  if (holding_) EndHold();
}

void LongWorkOnWindowThread::Turn() {
  if (since_start_.elapsed() < kQuietWait.count()) return;
  // A 60 Hz frame: often enough for repaints, seldom enough to cost the work nothing.
  if (since_turn_.elapsed() < 16) return;
  if (!busy_pointer_ && since_start_.elapsed() >= kBusyPointerDelay.count()) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    busy_pointer_ = true;
  }
  if (!holding_) {
    BeginHold();
    holding_ = true;
  }
  QCoreApplication::processEvents();
  since_turn_.restart();
}

bool LongWorkRunning() {
  return Shared().holds > 0;
}

HandlerScope::HandlerScope() {
  ++Shared().handlers;
}

HandlerScope::~HandlerScope() {
  State& state = Shared();
  if (--state.handlers == 0 && state.holds == 0) CarryOutCloses();
}

}  // namespace tallyspot

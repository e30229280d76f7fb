// Work that can take seconds (reading or writing a picture of hundreds of megapixels) without a
// window that looks dead: the desktop keeps asking whether the program is alive (X11's
// _NET_WM_PING, Wayland's ping, Windows' message queue) and offers to kill a program that does
// not answer, which would lose the count, or a save half made.
//
// While such work runs, the window thread turns its event loop: the windows answer the desktop
// and repaint what gets uncovered, but the program takes no input and starts no command. Keys,
// clicks and wheel turns are dropped, not kept for later, so nothing the user did to a window
// that seemed frozen runs afterwards by surprise; commands that come without input (a screen
// reader's action, a global menu) find every action turned off and every handler refusing
// (RunCommand); a modal box that opens all the same takes input, so that it can be closed;
// a request to close a window is kept and carried out once the handler that started the work
// has ended, after any error it reports. Work of a twentieth of a second
// or less runs exactly as it always did, with the window thread waiting for it; work that lasts
// beyond kBusyPointerDelay shows the desktop's busy pointer until it ends.
#pragma once

#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace tallyspot {

inline constexpr std::chrono::milliseconds kBusyPointerDelay{500};

void RunLongWorkOnThread(const std::function<void()>& work);

// Runs `work` on a thread of its own and returns when it has ended, with what it returned or by
// throwing what it threw. `work` must touch no widget, and nothing it reads may change
// meanwhile; with input dropped, only timers and the desktop's events run on the window thread.
template <typename Work>
auto RunLongWork(Work&& work) -> decltype(work()) {
  using Result = decltype(work());
  if constexpr (std::is_void_v<Result>) {
    RunLongWorkOnThread(work);
  } else {
    std::optional<Result> result;
    RunLongWorkOnThread([&] { result.emplace(work()); });
    return std::move(*result);
  }
}

// For work that must stay on the window thread because it changes what the windows show (a mask
// laid over the shown picture): input is held off while this lives, and Turn() between steps
// gives the event loop a turn when the last one is a frame's time ago.
class LongWorkOnWindowThread {
 public:
  LongWorkOnWindowThread();
  ~LongWorkOnWindowThread();
  LongWorkOnWindowThread(const LongWorkOnWindowThread&) = delete;
  LongWorkOnWindowThread& operator=(const LongWorkOnWindowThread&) = delete;

  void Turn();

 private:
  QElapsedTimer since_turn_;
  QElapsedTimer since_start_;
  bool holding_ = false;
  bool busy_pointer_ = false;
};

// Whether long work runs now, on a thread or on the window thread, with input held off: no
// command may start meanwhile (RunCommand refuses them), and every action is turned off.
bool LongWorkRunning();

// Held by every window handler (RunGuarded): close requests that arrived during long work are
// carried out when the outermost handler has ended.
class HandlerScope {
 public:
  HandlerScope();
  ~HandlerScope();
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;
};

}  // namespace tallyspot

// The program's start, from the moment it is started to its first window on the screen (mapped
// by the X server), against its floor: a bare Qt main window with a menu bar and a status bar
// (helpers/bare_main_window.cpp). Both run on an X server of their own (Xvfb) that this
// benchmark starts, one start of each a round, in wall time, since each is a process of its
// own; each is closed once its window is there.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "BenchSupport.h"

using namespace tallyspot;

namespace {

// An X server of our own for the length of the run, on the first free display.
class XServer {
 public:
  XServer() {
    // A server that dies before it tells its display (it happens on a busy machine) is
    // replaced; three tries are plenty.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) Start();
  }
  ~XServer() { Stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool Ready() const { return ready_; }

  // Starts program on this server and returns the wall seconds until its first top-level window
  // is mapped, then ends it; negative when it ended without a window.
  double SecondsToFirstWindow(const std::string& program) {
    Drain();
    const double start = WallSeconds();
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("DISPLAY", display_.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    double seconds = -1;
    xcb_window_t window = XCB_NONE;
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
      if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (!map->override_redirect) window = map->window;
      }
      std::free(event);
      if (window != XCB_NONE) {
        seconds = WallSeconds() - start;
        break;
      }
    }
    End(child, window);
    return seconds;
  }

 private:
  void Start() {
    Stop();
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The display's number and a newline, once the server takes connections.
    std::string number;
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (c != '\n' || number.empty()) return;
    display_ = ":" + number;
    connection_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) return;
    // Every window mapped on the screen is told to us.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    ready_ = true;
  }

  void Stop() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    connection_ = nullptr;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  // Closes the window as a window manager would, so that the program ends as it does for a
  // user, cleaning up after itself; ends it by force only when it does not.
  void End(pid_t child, xcb_window_t window) {
    if (window != XCB_NONE) {
      xcb_client_message_event_t close{};
      close.response_type = XCB_CLIENT_MESSAGE;
      close.format = 32;
      close.window = window;
      close.type = Atom("WM_PROTOCOLS");
      close.data.data32[0] = Atom("WM_DELETE_WINDOW");
      close.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&close));
      xcb_flush(connection_);
      for (int i = 0; i < 500; ++i) {
        if (::waitpid(child, nullptr, WNOHANG) == child) return;
        ::usleep(10'000);
      }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }

  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }

  // Events of the program before, such as its window going away.
  void Drain() {
    Sync();
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
  }
  // A round trip: every event the server sent before it has arrived.
  void Sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  pid_t pid_ = -1;
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
  bool ready_ = false;
};

void BM_StartToFirstWindow(benchmark::State& state) {
  // Another build of the program may be measured against the same floor, such as the one
  // before a change.
  const char* other = std::getenv("TALLYSPOT_START_PROGRAM");
  const std::string program = other != nullptr && *other != '\0' ? other : TALLYSPOT_PROGRAM;
  XServer server;
  if (!server.Ready()) return state.SkipWithError("no X server (Xvfb) could be started");
  bool shown = true;
  SideBySideWithFloor(
      state, "ratio_start_to_first_window_vs_bare_qt_window_max_1p1", Timing::kWall,
      [&] {
        const double s = server.SecondsToFirstWindow(program);
        shown = shown && s > 0;
        return Timed{s, s};
      },
      [&] {
        const double s = server.SecondsToFirstWindow(TALLYSPOT_BARE_WINDOW);
        shown = shown && s > 0;
        return Timed{s, s};
      });
  if (!shown) state.SkipWithError("a program ended without showing a window");
}
BENCHMARK(BM_StartToFirstWindow)->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

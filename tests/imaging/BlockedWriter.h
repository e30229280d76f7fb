// A named pipe with a writer waiting on it, as a program that writes to a pipe waits in open()
// until somebody opens it for reading. Whoever opens the pipe for reading lets the writer go on;
// a test checks that the program did not.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tallyspot::testing {

class BlockedWriter {
 public:
  explicit BlockedWriter(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) return;
    thread_ = std::thread([this] {
      tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      went_on_ = true;
      if (fd >= 0) ::close(fd);
    });
    // Ready once the writer sleeps in its open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(ready_ = InOpen()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~BlockedWriter() {
    if (thread_.joinable()) {
      const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      thread_.join();
      if (reader >= 0) ::close(reader);
    }
    ::unlink(path_.c_str());
  }
  BlockedWriter(const BlockedWriter&) = delete;
  BlockedWriter& operator=(const BlockedWriter&) = delete;

  // The pipe is there and its writer waits.
  bool Ready() const { return ready_; }
  // Nobody has opened the pipe for reading since the writer began to wait. A writer that was
  // woken is no longer asleep from the moment the opener's call returns, before it even runs,
  // so the answer holds at once, with nothing to wait for.
  bool StillWaiting() const { return !went_on_ && State() == 'S' && InOpen(); }

 private:
  std::string Task(const char* what) const {
    std::ifstream in("/proc/self/task/" + std::to_string(tid_.load()) + "/" + what);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The scheduler's letter for the writer: 'S' while it sleeps, 'R' once woken.
  char State() const {
    const std::string stat = Task("stat");
    const auto end_of_name = stat.rfind(')');
    return end_of_name == std::string::npos || end_of_name + 2 >= stat.size()
               ? '?'
               : stat[end_of_name + 2];
  }
  bool InOpen() const {
    if (tid_ == 0) return false;
    return Task("syscall").rfind(std::to_string(SYS_openat) + " ", 0) == 0;
  }

  std::string path_;
  std::thread thread_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> went_on_{false};
  bool ready_ = false;
};

}  // namespace tallyspot::testing

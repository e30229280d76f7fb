// A named pipe for tests that must never be waited on. Should the program open it and wait for
// a writer or for data, the test would hang; after a while the rescue opens the pipe for
// writing and closes it again, which ends any such wait with an end of file, so the test fails
// instead, and Rescued() tells why. The pipe is removed again at the end.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class PipeRescue {
 public:
  explicit PipeRescue(std::string path) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    thread_ = std::thread([this] { Watch(); });
  }
  ~PipeRescue() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (made_) ::unlink(path_.c_str());
  }
  PipeRescue(const PipeRescue&) = delete;
  PipeRescue& operator=(const PipeRescue&) = delete;

  bool Made() const { return made_; }
  bool Rescued() const { return rescued_; }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) {
      // Succeeds only while somebody has the pipe open for reading.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        rescued_ = true;
        ::close(fd);
      }
    }
  }

  std::string path_;
  bool made_ = false;
  std::atomic<bool> rescued_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

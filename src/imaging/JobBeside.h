// A thread that runs one job at a time beside its caller, for work that overlaps the caller's
// own: writing one piece of a file while the next is made, reading the next piece while this
// one is converted. The caller starts a job, goes on, and waits for it before it starts another
// or uses what it made; what the job threw is thrown from that wait.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace tallyspot {

class JobBeside {
 public:
  // Throws std::system_error when no thread is to be had.
  JobBeside();
  // Lets a job that is running end, drops one not yet begun, and ends the thread.
  ~JobBeside();
  JobBeside(const JobBeside&) = delete;
  JobBeside& operator=(const JobBeside&) = delete;

  // Starts job; the one before must have been waited for.
  void Start(std::function<void()> job);
  // Whether a job was started and not yet waited for.
  bool Started() const { return started_; }
  // Waits for the job started last, if any, and throws what it threw.
  void Wait();

 private:
  void Run();

  bool started_ = false;  // the caller's side
  std::mutex lock_;
  std::condition_variable changed_;
  std::function<void()> job_;  // started and not yet begun
  bool running_ = false;
  std::exception_ptr failure_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tallyspot

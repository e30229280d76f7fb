/*
 * Under lock_, job_ hands work to one long-lived thread and failure_ brings its exception back.
 * Both sides sleep on changed_, each with its own condition. started_ stays outside the lock, as
 * only the caller's side touches it.
 */
#include "imaging/JobBeside.h"

#include <utility>

namespace tallyspot {

// thread_ is declared last, so Run finds the other members already built.
JobBeside::JobBeside() : thread_([this] { Run(); }) {}

JobBeside::~JobBeside() {
  {
    const std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void JobBeside::Start(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> guard(lock_);
    job_ = std::move(job);
    failure_ = nullptr;
  }
  changed_.notify_all();
  started_ = true;
}

void JobBeside::Wait() {
  if (!started_) return;
  started_ = false;
  std::unique_lock<std::mutex> guard(lock_);
  // job_ is emptied before the job runs, so running_ has to cover the rest.
  changed_.wait(guard, [this] { return !job_ && !running_; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void JobBeside::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stop_ || job_; });
    if (stop_) return;
    const std::function<void()> job = std::exchange(job_, nullptr);
    running_ = true;
    guard.unlock();
    std::exception_ptr failure;
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
    guard.lock();
    running_ = false;
    failure_ = failure;
    // job is destroyed before lock_ is next released, so Wait returns only after its captures are
    // gone.
    changed_.notify_all();
  }
}

}  // namespace tallyspot

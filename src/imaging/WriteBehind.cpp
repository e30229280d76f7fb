#include "imaging/WriteBehind.h"

#include <new>
#include <span>
#include <system_error>

#include "imaging/Errors.h"

namespace tallyspot {

namespace {
// Below this a file is written in a few milliseconds, and a thread is not worth it.
constexpr std::uint64_t kSmallest = std::uint64_t{8} << 20;
}  // namespace

WriteBehind::WriteBehind(const ByteSink& sink, std::size_t piece_bytes, std::uint64_t total_bytes)
    : sink_(sink) {
  const bool beside = total_bytes >= kSmallest;
  try {
    buffers_[0].resize(piece_bytes);
    if (beside) buffers_[1].resize(piece_bytes);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  if (!beside) return;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the pieces are written on the calling thread.
  }
}

WriteBehind::~WriteBehind() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::ThrowIfFailed() {
  if (failure_) std::rethrow_exception(failure_);
}

std::uint8_t* WriteBehind::Next() {
  if (!thread_.joinable()) return buffers_[0].data();
  std::unique_lock<std::mutex> guard(lock_);
  // The buffer to fill is free once it is neither queued nor being written: with two buffers,
  // once at most one other piece is left.
  changed_.wait(guard, [this] { return failure_ || queue_.size() + (writing_ ? 1 : 0) < 2; });
  ThrowIfFailed();
  return buffers_[next_].data();
}

void WriteBehind::Hand(std::size_t used) {
  if (!thread_.joinable()) {
    sink_(std::span<const std::uint8_t>(buffers_[0].data(), used));
    return;
  }
  {
    const std::lock_guard<std::mutex> guard(lock_);
    ThrowIfFailed();
    queue_.emplace_back(next_, used);
  }
  changed_.notify_all();
  next_ = 1 - next_;
}

void WriteBehind::Finish() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return failure_ || (queue_.empty() && !writing_); });
  ThrowIfFailed();
}

void WriteBehind::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const auto [buffer, used] = queue_.front();
    queue_.pop_front();
    writing_ = true;
    guard.unlock();
    std::exception_ptr failure;
    try {
      sink_(std::span<const std::uint8_t>(buffers_[buffer].data(), used));
    } catch (...) {
      failure = std::current_exception();
    }
    guard.lock();
    writing_ = false;
    failure_ = failure;
    changed_.notify_all();
    if (failure) return;
  }
}

}  // namespace tallyspot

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
    writer_ = std::make_unique<JobBeside>();
  } catch (const std::system_error&) {
    // No thread to be had: the pieces are written on the calling thread.
  }
}

WriteBehind::~WriteBehind() = default;

void WriteBehind::Hand(std::size_t used) {
  const std::span<const std::uint8_t> piece(buffers_[next_].data(), used);
  if (!writer_) return sink_(piece);
  writer_->Wait();
  writer_->Start([this, piece] { sink_(piece); });
  next_ = 1 - next_;
}

void WriteBehind::Finish() {
  if (writer_) writer_->Wait();
}

}  // namespace tallyspot

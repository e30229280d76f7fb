#include "imaging/PagesAhead.h"

#include <algorithm>
#include <system_error>

#include "imaging/RasterImage.h"
#include "system/System.h"

namespace tallyspot {

namespace {

using system::kLargePageBytes;
// Below this a picture opens in a few tens of milliseconds, and a thread is not worth it.
constexpr std::size_t kSmallest = std::size_t{64} << 20;
// Pages are cleared this many at a time, and the decoder reports each time it has written as
// many, so the two meet a few hundred times on the largest picture.
constexpr std::size_t kStep = 4 * kLargePageBytes;
// Far enough to stay ahead of a JPEG decoder, which writes rows several times more slowly than
// the system clears pages, and little enough to cost nothing noticeable when the data end early.
constexpr std::size_t kAhead = PagesAhead::kAheadBytes;
static_assert(kAhead % kLargePageBytes == 0 && kAhead >= 2 * kStep);

std::size_t WholeUnits(std::size_t bytes) {
  return (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
}

}  // namespace

PagesAhead::PagesAhead(RasterImage& image, Order order, std::int64_t filled_rows) : order_(order) {
  const std::size_t row_bytes = static_cast<std::size_t>(image.Width()) * sizeof(Pixel);
  const std::size_t bytes = row_bytes * static_cast<std::size_t>(image.Height());
  auto* base = reinterpret_cast<unsigned char*>(image.Data());
  // Large rasters start on a unit of large memory and are mapped in whole units. The pages of
  // a raster on disk are not cleared but read in from its file, and those made ahead would only
  // be written out again before the decoder reached them.
  if (bytes < kSmallest || reinterpret_cast<std::uintptr_t>(base) % kLargePageBytes != 0 ||
      image.OnDisk()) {
    return;
  }
  base_ = base;
  bytes_ = WholeUnits(bytes);
  row_bytes_ = row_bytes;
  if (filled_rows >= 0) {
    const auto rows = static_cast<std::size_t>(std::min<std::int64_t>(filled_rows, image.Height()));
    filled_ = std::min(bytes_, WholeUnits(rows * row_bytes));
    if (filled_ < kSmallest) return;
  }
  next_report_ = 0;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    next_report_ = INT64_MAX;  // no thread to be had: the decoder clears its own pages
  }
}

PagesAhead::~PagesAhead() {
  Stop();
}

void PagesAhead::Stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  next_report_ = INT64_MAX;
}

void PagesAhead::Report(std::int64_t rows) {
  {
    const std::lock_guard<std::mutex> guard(lock_);
    written_ = static_cast<std::size_t>(rows) * row_bytes_;
  }
  wake_.notify_one();
  next_report_ = rows + static_cast<std::int64_t>(kStep / row_bytes_) + 1;
}

bool PagesAhead::Clear(std::size_t offset, std::size_t n) const {
  unsigned char* at = order_ == Order::kTopDown ? base_ + offset : base_ + bytes_ - offset - n;
  return system::PopulatePages(at, n);
}

void PagesAhead::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  if (filled_ != 0) {
    RunBackTowardsDecoder(guard);
  } else {
    RunAheadOfDecoder(guard);
  }
}

// From the far end of what the data fill, back until the cleared pages meet the rows written.
// Clearing and decoding never wait for each other, and never both work on one page.
void PagesAhead::RunBackTowardsDecoder(std::unique_lock<std::mutex>& guard) {
  std::size_t from = filled_;  // everything from here to the end of the data is cleared
  while (!stop_) {
    const std::size_t reached = WholeUnits(written_) + kStep;
    if (from <= reached) return;
    const std::size_t n = std::min(kStep, from - reached);
    guard.unlock();
    const bool cleared = Clear(from - n, n);
    guard.lock();
    if (!cleared) return;
    from -= n;
  }
}

// A bounded distance ahead of the rows written. Should decoding outrun the clearing, the
// clearing skips to just ahead of the rows written rather than clear what is already in use.
void PagesAhead::RunAheadOfDecoder(std::unique_lock<std::mutex>& guard) {
  std::size_t done = 0;  // the pages before this are cleared or written
  while (!stop_ && done < bytes_) {
    done = std::max(done, WholeUnits(written_));
    // Whole units, so that every range handed to the system starts and ends on a page.
    const std::size_t until = std::min(bytes_, WholeUnits(written_ + kAhead));
    if (done >= until) {
      wake_.wait(guard);
      continue;
    }
    const std::size_t n = std::min(kStep, until - done);
    guard.unlock();
    const bool cleared = Clear(done, n);
    guard.lock();
    if (!cleared) return;
    done += n;
  }
}

}  // namespace tallyspot

#include "model/MarkerIndex.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace tallyspot {

void MarkerIndex::Rebuild(std::span<const Marker> markers) {
  stale_ = false;
  columns_ = rows_ = 0;
  largest_ = 0;
  entries_.clear();
  std::int64_t min_x = std::numeric_limits<std::int64_t>::max(), min_y = min_x;
  std::int64_t max_x = std::numeric_limits<std::int64_t>::min(), max_y = max_x;
  for (const Marker& m : markers) {
    if (m.width <= 0) continue;
    min_x = std::min<std::int64_t>(min_x, m.left);
    min_y = std::min<std::int64_t>(min_y, m.top);
    max_x = std::max<std::int64_t>(max_x, m.left);
    max_y = std::max<std::int64_t>(max_y, m.top);
    largest_ = std::max(largest_, m.width);
  }
  if (largest_ == 0) return;
  // Cells of 64 pixels, coarser when the markers are spread so wide that the table would
  // pass 65536 cells. Sides are powers of two, so finding a cell takes shifts, not divisions.
  shift_ = 6;
  left_ = min_x;
  top_ = min_y;
  while ((((max_x - min_x) >> shift_) + 1) * (((max_y - min_y) >> shift_) + 1) > 65536) {
    ++shift_;
  }
  columns_ = ((max_x - min_x) >> shift_) + 1;
  rows_ = ((max_y - min_y) >> shift_) + 1;
  const auto cell_of = [this](const Marker& m) {
    return static_cast<std::size_t>(((m.top - top_) >> shift_) * columns_ +
                                    ((m.left - left_) >> shift_));
  };
  // A counting sort: sizes, then starts, then the slots, each cell's in slot order.
  starts_.assign(static_cast<std::size_t>(columns_ * rows_) + 1, 0);
  for (const Marker& m : markers) {
    if (m.width > 0) ++starts_[cell_of(m) + 1];
  }
  for (std::size_t i = 1; i < starts_.size(); ++i) starts_[i] += starts_[i - 1];
  entries_.resize(starts_.back());
  std::vector<std::uint32_t>& next = starts_;  // advanced while filling, restored after
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const Marker& m = markers[i];
    if (m.width > 0) entries_[next[cell_of(m)]++] = static_cast<SlotNumber>(i + 1);
  }
  // Each start now holds the next cell's start; shift them back.
  for (std::size_t i = starts_.size() - 1; i > 0; --i) starts_[i] = starts_[i - 1];
  starts_[0] = 0;
}

void MarkerIndex::MarkersMeeting(std::span<const Marker> markers, std::int64_t x0, std::int64_t y0,
                                 std::int64_t x1, std::int64_t y1, std::vector<SlotNumber>& out) {
  out.clear();
  if (stale_) Rebuild(markers);
  // An empty rectangle holds no pixel for a square to meet, though the test below would pass
  // every square that straddles its edge.
  if (columns_ == 0 || x0 >= x1 || y0 >= y1) return;
  // A square that meets the rectangle has its top-left corner at most `largest_` - 1 pixels
  // left of or above it.
  if (x1 - 1 < left_ || y1 - 1 < top_) return;
  // Shifting a negative distance rounds toward minus infinity, which the clamp takes to 0.
  const std::int64_t from_x =
      std::clamp<std::int64_t>((x0 - largest_ + 1 - left_) >> shift_, 0, columns_ - 1);
  const std::int64_t from_y =
      std::clamp<std::int64_t>((y0 - largest_ + 1 - top_) >> shift_, 0, rows_ - 1);
  const std::int64_t to_x = std::min<std::int64_t>((x1 - 1 - left_) >> shift_, columns_ - 1);
  const std::int64_t to_y = std::min<std::int64_t>((y1 - 1 - top_) >> shift_, rows_ - 1);
  // Collected as bits by slot number and read back in order: cheaper than sorting.
  if (slot_bits_.empty()) slot_bits_.assign((kMaxMarkers + 64) / 64, 0);
  std::size_t first_word = slot_bits_.size();
  std::size_t last_word = 0;
  for (std::int64_t row = from_y; row <= to_y; ++row) {
    const std::size_t first = static_cast<std::size_t>(row * columns_ + from_x);
    const std::size_t last = static_cast<std::size_t>(row * columns_ + to_x);
    for (std::uint32_t i = starts_[first]; i < starts_[last + 1]; ++i) {
      const SlotNumber slot = entries_[i];
      const Marker& m = markers[slot - 1];
      if (m.left < x1 && m.top < y1 && std::int64_t{m.left} + m.width > x0 &&
          std::int64_t{m.top} + m.height > y0) {
        const std::size_t word = slot / 64;
        slot_bits_[word] |= std::uint64_t{1} << (slot % 64);
        first_word = std::min(first_word, word);
        last_word = std::max(last_word, word);
      }
    }
  }
  // Later slots are drawn over earlier ones.
  for (std::size_t word = first_word; word <= last_word && word < slot_bits_.size(); ++word) {
    for (std::uint64_t bits = slot_bits_[word]; bits != 0; bits &= bits - 1) {
      out.push_back(
          static_cast<SlotNumber>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
    }
    slot_bits_[word] = 0;
  }
}

}  // namespace tallyspot

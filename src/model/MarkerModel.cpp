#include "model/MarkerModel.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace tallyspot {

namespace {

// Coordinates and sizes come from the pointer and from a typed size, so any 32-bit value can
// arrive; sums are formed in 64 bits and wrapped back, never overflowed.
std::int32_t Wrap32(std::int64_t v) { return static_cast<std::int32_t>(v); }

std::int32_t ClampToSpan(std::int32_t v, std::int32_t low, std::int32_t length) {
  const std::int64_t high = static_cast<std::int64_t>(low) + length;
  if (v < low) return low;
  if (v > high) return Wrap32(high);
  return v;
}

void SetSizeAboutCenter(Marker& m, std::int32_t size) {
  const std::int64_t cx = static_cast<std::int64_t>(m.left) + Half(m.width);
  const std::int64_t cy = static_cast<std::int64_t>(m.top) + Half(m.height);
  m.width = size;
  m.height = size;
  m.left = Wrap32(cx - Half(size));
  m.top = Wrap32(cy - Half(size));
}

}  // namespace

// The slots come from calloc: a Marker must stay a plain aggregate whose zero bytes are the
// default marker, so that the untouched slots are Marker{} as they are.
static_assert(std::is_aggregate_v<Marker> && std::is_trivially_copyable_v<Marker>);

MarkerModel::MarkerModel()
    : slots_(static_cast<Marker*>(std::calloc(kMaxMarkers, sizeof(Marker)))) {
  if (!slots_) throw std::bad_alloc();
}

void MarkerModel::SetCounter(MarkerClass k, std::uint16_t value) {
  counters_[static_cast<std::size_t>(k)] = value;
  if (observer_) observer_->CounterDisplay(k, value);
}

void MarkerModel::AddMarker(std::int32_t x, std::int32_t y, MarkerClass k, std::int32_t size,
                            const PictureRect& picture) {
  if (count_ == kMaxMarkers) return;
  ++count_;
  counters_[static_cast<std::size_t>(k)]++;
  const SlotNumber slot = count_;
  Marker& m = slots_[slot - 1];
  m = Marker{};
  m.color = ClassColor(k);
  if (observer_) {
    observer_->ElementCreated(slot);
    observer_->CounterDisplay(k, Counter(k));
  }
  m.width = size;
  m.height = size;
  const std::int32_t cx = ClampToSpan(x, picture.left, picture.width);
  const std::int32_t cy = ClampToSpan(y, picture.top, picture.height);
  m.left = Wrap32(static_cast<std::int64_t>(cx) - Half(size));
  m.top = Wrap32(static_cast<std::int64_t>(cy) - Half(size));
  if (observer_) observer_->AreaChanged(m);
}

void MarkerModel::RemoveMarker(SlotNumber t) {
  if (t == kNoSlot || t > count_) return;
  const Marker removed = slots_[t - 1];
  if (const auto k = ClassOfColor(removed.color)) SetCounter(*k, Counter(*k) - 1);
  // Later markers move down one slot; their squares and stacking order among themselves stay
  // the same, so on screen only the removed marker's square changes.
  for (std::uint32_t i = t; i < count_; ++i) {
    Marker& to = slots_[i - 1];
    const Marker& from = slots_[i];
    to.left = from.left;
    to.top = from.top;
    to.color = from.color;
  }
  if (observer_) observer_->ElementDestroyed(count_);
  --count_;
  if (observer_) observer_->AreaChanged(removed);
}

void MarkerModel::RemoveLastMarker() {
  if (count_ == 0) return;
  const Marker removed = slots_[count_ - 1];
  if (const auto k = ClassOfColor(removed.color)) SetCounter(*k, Counter(*k) - 1);
  if (observer_) observer_->ElementDestroyed(count_);
  --count_;
  if (observer_) observer_->AreaChanged(removed);
}

void MarkerModel::ClearMarkers() {
  const std::uint16_t old_count = count_;
  for (std::uint32_t slot = old_count; slot >= 1; --slot) {
    if (observer_) observer_->ElementDestroyed(static_cast<SlotNumber>(slot));
  }
  count_ = 0;
  counters_.fill(0);
  if (observer_) {
    for (MarkerClass k : kAllClasses) observer_->CounterDisplay(k, 0);
    if (old_count > 0) observer_->AllChanged();
  }
}

void MarkerModel::ResizeMarkers(std::int32_t size) {
  for (std::uint32_t i = 0; i < count_; ++i) SetSizeAboutCenter(slots_[i], size);
  if (observer_ && count_ > 0) observer_->AllChanged();
}

void MarkerModel::MoveMarker(SlotNumber slot, std::int32_t left, std::int32_t top) {
  if (slot == kNoSlot || slot > count_) return;
  Marker& m = slots_[slot - 1];
  const Marker before = m;
  m.left = left;
  m.top = top;
  if (observer_) {
    observer_->AreaChanged(before);
    observer_->AreaChanged(m);
  }
}

SlotNumber MarkerModel::MarkerAt(std::int32_t x, std::int32_t y) const {
  for (std::uint32_t slot = count_; slot >= 1; --slot) {
    if (slots_[slot - 1].Contains(x, y)) return static_cast<SlotNumber>(slot);
  }
  return kNoSlot;
}

}  // namespace tallyspot

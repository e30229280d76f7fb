// Which markers may reach into a rectangle, without looking at all of them: the slots bucketed
// by the grid cell of their square's top-left corner. A view asks it for the markers to draw in
// a repaint, so that a repaint of an unchanged view (scrolling, exposing) touches only the
// markers near it, even with tens of thousands of markers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/MarkerModel.h"

namespace tallyspot {

class MarkerIndex {
 public:
  // Any marker changed: the grid is rebuilt at the next query, once however many changes came.
  void Invalidate() { stale_ = true; }

  // The slots, in slot order, of the markers whose squares meet the rectangle [x0, x1) x
  // [y0, y1). `markers` are the markers in slot order (slot 1 first), the same ones as at the
  // last query unless Invalidate was called since. A marker with no size meets nothing.
  void MarkersMeeting(std::span<const Marker> markers, std::int64_t x0, std::int64_t y0,
                      std::int64_t x1, std::int64_t y1, std::vector<SlotNumber>& out);

 private:
  void Rebuild(std::span<const Marker> markers);

  bool stale_ = true;
  std::int64_t left_ = 0;  // content point of cell (0, 0)
  std::int64_t top_ = 0;
  int shift_ = 6;  // cell side is 1 << shift_ pixels
  std::int64_t columns_ = 0;
  std::int64_t rows_ = 0;
  std::int32_t largest_ = 0;           // largest marker size: how far left and up to look
  std::vector<std::uint32_t> starts_;  // per cell, into entries_; columns_ * rows_ + 1 entries
  std::vector<SlotNumber> entries_;
  std::vector<std::uint64_t> slot_bits_;  // one bit per slot, all clear between queries
};

}  // namespace tallyspot

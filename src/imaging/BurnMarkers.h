// Draws markers into a picture's pixels, as the view shows them: used to save a picture with
// its markers and to make a mask.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/RasterImage.h"
#include "model/MarkerModel.h"

namespace tallyspot {

// Stamps each marker, in slot order, at its place relative to the picture whose top-left
// corner stands at (picture_left, picture_top) in the markers' coordinates. Later markers
// cover earlier ones; what falls outside the target is dropped. Changes only pixels, and
// the count of important colours once anything is drawn.
void BurnMarkers(RasterImage& target, std::span<const Marker> markers, std::int32_t picture_left,
                 std::int32_t picture_top);

// Markers to burn into a picture while it is written, placed as BurnMarkers places them. No
// markers means the picture as it is.
struct MarkerOverlay {
  std::span<const Marker> markers;
  std::int32_t picture_left = 0;
  std::int32_t picture_top = 0;
};

// A picture's rows as BurnMarkers would leave them in a copy of it, made a band of rows at a
// time in a small buffer: a writer that takes its rows from here saves the picture with its
// markers without a copy of the whole picture, whose fresh pages cost more than the burning.
// Without markers the picture's own rows are handed out and nothing is copied. The markers are
// sorted by their rows once, so each band stamps only those that cross it. A small picture is
// copied and burnt whole instead, where a band and that index would cost as much memory.
class BurntRows {
 public:
  enum class Order { kTopDown, kBottomUp };

  // Bands asked for in the given order. The picture and the markers must stay as they are while
  // this is in use. Throws EOutOfMemory when the buffers or the marker figures cannot be had;
  // nothing after construction throws, so a writer fails, if at all, before its first byte.
  BurntRows(const RasterImage& picture, const MarkerOverlay& overlay, Order order);

  // The most rows a band may have: as many as keep it in the processor's cache, at least one.
  std::int32_t BandRows() const { return band_rows_; }

  // Rows [first, first + count) of the picture with the markers burnt in, row after row,
  // Width() pixels each, valid until the next call. 0 < count <= BandRows(). Each band follows
  // the last in the constructor's order; a band that does not starts again from the picture's
  // first band in that order (as a writer does that is run a second time).
  const Pixel* Rows(std::int32_t first, std::int32_t count);

  // The count of important colours to write: none once markers are drawn, as BurnMarkers does.
  std::uint32_t ImportantColors() const;

 private:
  // A marker that lands on the picture: its rows as the sweep meets them, in sweep order
  // (rows counted from the bottom for kBottomUp), its slot, and what stamping it takes, so that
  // a band reads its markers from a few neighbouring entries rather than from all over the list.
  struct Reach {
    std::int32_t first = 0;
    std::int32_t last = 0;
    std::uint32_t slot = 0;
    std::int32_t left = 0;  // in picture pixels
    std::int32_t top = 0;
    std::int32_t size = 0;
    Pixel fill = 0;
  };

  const RasterImage& picture_;
  MarkerOverlay overlay_;
  Order order_;
  std::int32_t band_rows_;
  RasterImage whole_;  // the picture burnt whole, where that costs no more memory than bands
  std::vector<Pixel> band_;
  std::vector<Reach> reaches_;         // by first, the order in which markers come into the bands
  std::vector<std::uint32_t> active_;  // those of reaches_ crossing the present band, by slot
  std::size_t next_ = 0;               // first of reaches_ not yet taken into active_
  std::int32_t swept_ = 0;             // sweep rows before this are done
};

}  // namespace tallyspot

// The figure of a marker of size s: which pixels of its s x s square are outline (black), which
// are fill (the class colour) and which are left alone. The view and BurnMarkers both stamp
// markers through this file, so a marker has the same pixels on screen and in a saved file.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "imaging/RasterImage.h"

namespace tallyspot {

// One row of the figure: columns [outer_begin, outer_end) are touched; of them,
// [inner_begin, inner_end) are fill and the rest outline. Empty ranges have begin == end.
struct FigureRow {
  std::int32_t outer_begin = 0;
  std::int32_t outer_end = 0;
  std::int32_t inner_begin = 0;
  std::int32_t inner_end = 0;
};

// The circle inscribed in the square, drawn without smoothing: a solid fill inside a black
// ring 2 pixels wide whose middle runs on the circle through the box (1,1)-(s,s). Rows are
// computed once per size and cached for the sizes people use; a typed size of a billion is
// still drawn, row by row, without a table of a billion rows.
class MarkerFigure {
 public:
  explicit MarkerFigure(std::int32_t size);

  std::int32_t Size() const { return size_; }
  // Row y of the square, 0 <= y < Size().
  FigureRow Row(std::int32_t y) const;
  // The same from the table, for sizes up to kMaxTabledSize.
  const FigureRow& TabledRow(std::int32_t y) const { return rows_[static_cast<std::size_t>(y)]; }

  // The figure drawn in one fill colour, Size() x Size() pixels row by row, for the sizes that
  // have a table (nullptr above, or once kMaxSprites colours have one): stamping then copies
  // one run per row. Made on first use; safe to ask from several threads.
  const Pixel* Sprite(Pixel fill) const;

  // Every marker of this size, from a cache that lives for the program's run. The window paints
  // through it while a save burns markers on a thread of its own, so it may be asked from
  // several threads at once.
  static const MarkerFigure& OfSize(std::int32_t size);

  // Largest size whose rows are kept in a table.
  static constexpr std::int32_t kMaxTabledSize = 1024;

 private:
  static FigureRow ComputeRow(std::int32_t size, std::int32_t y);

  std::int32_t size_;
  std::vector<FigureRow> rows_;  // empty above kMaxTabledSize
  // The four class colours, each with and without the opaque bits.
  static constexpr std::size_t kMaxSprites = 8;
  struct ColoredSprite {
    Pixel fill = 0;
    std::vector<Pixel> pixels;
  };
  // Sprites are only ever added: a reader scans the first sprite_count_ without a lock, and a
  // writer fills the next slot under the lock before it counts it.
  mutable std::array<ColoredSprite, kMaxSprites> sprites_;
  mutable std::atomic<std::size_t> sprite_count_{0};
  mutable std::mutex sprite_lock_;
};

// A block of Pixels to stamp into: width x height pixels, `stride` pixels from one
// row to the next. A RasterImage and a QImage of Format_RGB32 both give one without copying.
struct PixelBlock {
  Pixel* data = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::ptrdiff_t stride = 0;
};

// Draws the figure of a marker of `size` whose square's top-left corner lands at (x, y) of the
// block, filled with `fill`. The outline is black with fill's bits above the colour, so a block
// whose words must carry an alpha byte gets it throughout. Whatever falls outside the block is
// dropped; a size of 0 or less draws nothing.
void StampMarker(const PixelBlock& block, std::int64_t x, std::int64_t y, std::int32_t size,
                 Pixel fill);

}  // namespace tallyspot

#include "imaging/MarkerFigure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace tallyspot {

namespace {

inline constexpr Pixel kOutline = kBlack;
// A block that wants the opaque bits in every word (a QImage shown on screen) gets them through
// the fill, and the outline takes the same.
inline constexpr Pixel OutlineFor(Pixel fill) {
  return kOutline | (fill & kOpaqueBits);
}

// Copies n pixels. A row of a marker is a few dozen pixels, too short for memcpy's call and
// dispatch to pay off, and a repaint copies tens of thousands of them.
inline void CopyPixels(Pixel* to, const Pixel* from, std::int64_t n) {
  if (n >= 4) {
    // Whole chunks of four, then one last chunk that ends at the run's end and may overlap
    // the one before: no pixel-by-pixel tail.
    for (std::int64_t i = 0; i + 4 < n; i += 4) std::memcpy(to + i, from + i, 4 * sizeof(Pixel));
    std::memcpy(to + n - 4, from + n - 4, 4 * sizeof(Pixel));
    return;
  }
  if (n >= 2) {
    std::memcpy(to, from, 2 * sizeof(Pixel));
    std::memcpy(to + n - 2, from + n - 2, 2 * sizeof(Pixel));
    return;
  }
  if (n == 1) to[0] = from[0];
}

// Fills n pixels. The runs are short (a few to a few dozen pixels) and there are hundreds of
// thousands of them in a repaint, so pixels go out two at a time rather than one by one.
inline void FillPixels(Pixel* p, std::int64_t n, Pixel value) {
  const std::uint64_t pair = (std::uint64_t{value} << 32) | value;
  std::int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::memcpy(p + i, &pair, sizeof pair);
    std::memcpy(p + i + 2, &pair, sizeof pair);
  }
  for (; i + 2 <= n; i += 2) std::memcpy(p + i, &pair, sizeof pair);
  if (i < n) p[i] = value;
}

// The largest h >= 0 with h * h < n, for n > 0 (h = -1 for n <= 0).
std::int64_t LargestRootBelow(std::int64_t n) {
  if (n <= 0) return -1;
  auto h = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
  while (h > 0 && h * h >= n) --h;
  while ((h + 1) * (h + 1) < n) ++h;
  return h;
}

// Pixels are tested at their centres. In half-pixel units, with u = 2x - (s - 1) running over
// the odd or even numbers -(s-1) .. s-1 as x runs over the square, a pixel is touched when
// u^2 + v^2 < s^2 (the circle inscribed in the square) and filled when u^2 + v^2 < (s - 4)^2
// (two pixels further in). The span of u for a row is then the parity-matching range
// |u| <= LargestRootBelow(r^2 - v^2), turned back into columns.
void SpanForRadius(std::int64_t size, std::int64_t diameter, std::int64_t v, std::int32_t& begin,
                   std::int32_t& end) {
  begin = end = 0;
  if (diameter <= 0) return;
  std::int64_t h = LargestRootBelow(diameter * diameter - v * v);
  if (h < 0) return;
  // u must have the parity of s - 1.
  if ((h - (size - 1)) % 2 != 0) --h;
  if (h < 0) return;
  const std::int64_t first = (size - 1 - h) / 2;  // x of u = -h
  const std::int64_t last = (size - 1 + h) / 2;   // x of u = +h
  begin = static_cast<std::int32_t>(first);
  end = static_cast<std::int32_t>(last + 1);
}

}  // namespace

FigureRow MarkerFigure::ComputeRow(std::int32_t size, std::int32_t y) {
  FigureRow row;
  if (size <= 0 || y < 0 || y >= size) return row;
  const std::int64_t s = size;
  const std::int64_t v = 2 * static_cast<std::int64_t>(y) - (s - 1);
  SpanForRadius(s, s, v, row.outer_begin, row.outer_end);
  SpanForRadius(s, s - 4, v, row.inner_begin, row.inner_end);
  if (row.inner_begin >= row.inner_end) row.inner_begin = row.inner_end = row.outer_begin;
  return row;
}

MarkerFigure::MarkerFigure(std::int32_t size) : size_(size) {
  if (size <= 0 || size > kMaxTabledSize) return;
  rows_.reserve(static_cast<std::size_t>(size));
  for (std::int32_t y = 0; y < size; ++y) rows_.push_back(ComputeRow(size, y));
}

FigureRow MarkerFigure::Row(std::int32_t y) const {
  if (!rows_.empty()) return rows_[static_cast<std::size_t>(y)];
  return ComputeRow(size_, y);
}

const Pixel* MarkerFigure::Sprite(Pixel fill) const {
  if (rows_.empty()) return nullptr;
  auto find = [&](std::size_t from, std::size_t count) -> const Pixel* {
    for (std::size_t i = from; i < count; ++i) {
      if (sprites_[i].fill == fill) return sprites_[i].pixels.data();
    }
    return nullptr;
  };
  const std::size_t seen = sprite_count_.load(std::memory_order_acquire);
  if (const Pixel* sprite = find(0, seen)) return sprite;
  const std::lock_guard<std::mutex> guard(sprite_lock_);
  const std::size_t count = sprite_count_.load(std::memory_order_relaxed);
  if (const Pixel* sprite = find(seen, count)) return sprite;
  if (count == kMaxSprites) return nullptr;
  const auto side = static_cast<std::size_t>(size_);
  std::vector<Pixel> pixels(side * side, 0);
  for (std::size_t y = 0; y < side; ++y) {
    const FigureRow& row = rows_[y];
    Pixel* line = pixels.data() + y * side;
    std::fill(line + row.outer_begin, line + row.inner_begin, OutlineFor(fill));
    std::fill(line + row.inner_begin, line + row.inner_end, fill);
    std::fill(line + row.inner_end, line + row.outer_end, OutlineFor(fill));
  }
  sprites_[count] = {fill, std::move(pixels)};
  sprite_count_.store(count + 1, std::memory_order_release);
  return sprites_[count].pixels.data();
}

const MarkerFigure& MarkerFigure::OfSize(std::int32_t size) {
  // The map only grows, by one entry per size ever used, and the tables stay small because only
  // sizes up to kMaxTabledSize have one. Each thread keeps the figure it asked for last, which is
  // nearly always the one it asks for next, without taking the lock.
  static std::mutex lock;
  static std::map<std::int32_t, std::unique_ptr<MarkerFigure>> cache;
  thread_local const MarkerFigure* last = nullptr;
  if (last && last->Size() == size) return *last;
  const std::lock_guard<std::mutex> guard(lock);
  auto& entry = cache[size];
  if (!entry) entry = std::make_unique<MarkerFigure>(size);
  last = entry.get();
  return *entry;
}

void StampMarker(const PixelBlock& block, std::int64_t x, std::int64_t y, std::int32_t size,
                 Pixel fill) {
  if (size <= 0 || block.width <= 0 || block.height <= 0) return;
  // Rows and columns of the square that fall inside the block.
  const std::int64_t row_first = std::max<std::int64_t>(0, -y);
  const std::int64_t row_end = std::min<std::int64_t>(size, block.height - y);
  if (row_first >= row_end) return;
  if (x >= block.width || x + size <= 0) return;
  const MarkerFigure& figure = MarkerFigure::OfSize(size);
  if (const Pixel* sprite = figure.Sprite(fill)) {
    if (x >= 0 && x + size <= block.width) {
      // Wholly inside left to right, as most markers are: no clipping per row.
      Pixel* to = block.data + (y + row_first) * block.stride + x;
      const Pixel* from = sprite + row_first * size;
      for (std::int64_t fy = row_first; fy < row_end; ++fy) {
        const FigureRow& row = figure.TabledRow(static_cast<std::int32_t>(fy));
        CopyPixels(to + row.outer_begin, from + row.outer_begin, row.outer_end - row.outer_begin);
        to += block.stride;
        from += size;
      }
      return;
    }
    // One copy per row from the figure drawn in this colour.
    for (std::int64_t fy = row_first; fy < row_end; ++fy) {
      const FigureRow& row = figure.TabledRow(static_cast<std::int32_t>(fy));
      const std::int64_t begin = std::max<std::int64_t>(row.outer_begin, -x);
      const std::int64_t end = std::min<std::int64_t>(row.outer_end, block.width - x);
      if (begin >= end) continue;
      CopyPixels(block.data + (y + fy) * block.stride + x + begin, sprite + fy * size + begin,
                 end - begin);
    }
    return;
  }
  for (std::int64_t fy = row_first; fy < row_end; ++fy) {
    const FigureRow row = figure.Row(static_cast<std::int32_t>(fy));
    Pixel* line = block.data + (y + fy) * block.stride;
    auto paint = [&](std::int64_t begin, std::int64_t end, Pixel color) {
      begin = std::max<std::int64_t>(begin + x, 0);
      end = std::min<std::int64_t>(end + x, block.width);
      if (begin < end) FillPixels(line + begin, end - begin, color);
    };
    paint(row.outer_begin, row.inner_begin, OutlineFor(fill));
    paint(row.inner_begin, row.inner_end, fill);
    paint(row.inner_end, row.outer_end, OutlineFor(fill));
  }
}

}  // namespace tallyspot

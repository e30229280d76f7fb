#include "imaging/BurnMarkers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/Errors.h"
#include "imaging/MarkerFigure.h"

namespace tallyspot {

void BurnMarkers(RasterImage& target, std::span<const Marker> markers, std::int32_t picture_left,
                 std::int32_t picture_top) {
  if (target.Empty()) return;
  // A picture drawn into no longer has the colours its file called important.
  if (!markers.empty()) target.important_colors = 0;
  const PixelBlock block{target.Data(), target.Width(), target.Height(), target.Width()};
  for (const Marker& m : markers) {
    const std::int64_t dx = std::int64_t{m.left} - picture_left;
    const std::int64_t dy = std::int64_t{m.top} - picture_top;
    StampMarker(block, dx, dy, m.width, PixelOfColor(m.color));
  }
}

namespace {

std::int64_t MarkerLeft(const Marker& m, const MarkerOverlay& overlay) {
  return std::int64_t{m.left} - overlay.picture_left;
}

std::int64_t MarkerTop(const Marker& m, const MarkerOverlay& overlay) {
  return std::int64_t{m.top} - overlay.picture_top;
}

// A band small enough to stay in cache between its copy, its stamping and its encoding, yet
// tall enough that a marker is seldom cut into many bands.
std::int32_t BandRowsFor(const RasterImage& picture) {
  constexpr std::size_t kBandBytes = std::size_t{256} << 10;
  const std::size_t row_bytes = std::max<std::size_t>(1, picture.BytesPerLine());
  return static_cast<std::int32_t>(std::clamp<std::size_t>(
      kBandBytes / row_bytes, 1, static_cast<std::size_t>(std::max(1, picture.Height()))));
}

}  // namespace

BurntRows::BurntRows(const RasterImage& picture, const MarkerOverlay& overlay, Order order)
    : picture_(picture), overlay_(overlay), order_(order), band_rows_(BandRowsFor(picture)) {
  if (overlay_.markers.empty() || picture_.Empty()) return;
  const std::size_t row_bytes = picture_.BytesPerLine();
  const std::size_t picture_bytes = row_bytes * static_cast<std::size_t>(picture_.Height());
  const std::size_t index_bytes =
      (sizeof(Reach) + sizeof(std::uint32_t)) * overlay_.markers.size() +
      sizeof(std::uint32_t) * (static_cast<std::size_t>(picture_.Height()) + 1);
  // Where a band and the index of markers would take as much memory as the picture (a small
  // picture, or many markers on a modest one), it is simply copied whole and burnt, which is
  // never slower there and never takes more memory than the copy.
  if (band_rows_ == picture_.Height() ||
      static_cast<std::size_t>(band_rows_) * row_bytes + index_bytes >= picture_bytes) {
    band_rows_ = picture_.Height();
    whole_ = picture_;
    BurnMarkers(whole_, overlay_.markers, overlay_.picture_left, overlay_.picture_top);
    return;
  }
  const std::int64_t width = picture_.Width();
  const std::int64_t height = picture_.Height();
  // Markers that land on the picture, counted by the sweep row they start in, then placed in
  // that order: a counting sort, which keeps slot order among markers starting in one row.
  std::vector<std::uint32_t> starts;
  try {
    starts.assign(static_cast<std::size_t>(height) + 1, 0);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  const auto reach_of = [&](const Marker& m, std::uint32_t slot, Reach& r) {
    const std::int64_t left = MarkerLeft(m, overlay_);
    const std::int64_t top = MarkerTop(m, overlay_);
    if (m.width <= 0 || left >= width || left + m.width <= 0) return false;
    if (top >= height || top + m.width <= 0) return false;
    const auto first = static_cast<std::int32_t>(std::max<std::int64_t>(top, 0));
    const auto last = static_cast<std::int32_t>(std::min<std::int64_t>(top + m.width, height) - 1);
    const auto bottom = static_cast<std::int32_t>(height - 1);
    const bool down = order_ == Order::kTopDown;
    // On the picture, left and top lie within a size of its edges, so they fit.
    r = {down ? first : bottom - last,
         down ? last : bottom - first,
         slot,
         static_cast<std::int32_t>(left),
         static_cast<std::int32_t>(top),
         m.width,
         PixelOfColor(m.color)};
    return true;
  };
  std::size_t landing = 0;
  Reach r;
  for (std::size_t i = 0; i < overlay_.markers.size(); ++i) {
    if (!reach_of(overlay_.markers[i], static_cast<std::uint32_t>(i), r)) continue;
    ++starts[static_cast<std::size_t>(r.first) + 1];
    ++landing;
    // The figures are made now, so that no band can fail for want of memory: a file being
    // written in place would be left part old, part new.
    try {
      MarkerFigure::OfSize(r.size).Sprite(r.fill);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }
  // When no marker lands on the picture, its own rows serve.
  if (landing == 0) return;
  for (std::size_t y = 1; y < starts.size(); ++y) starts[y] += starts[y - 1];
  try {
    reaches_.resize(landing);
    active_.reserve(landing);
    band_.resize(static_cast<std::size_t>(band_rows_) * static_cast<std::size_t>(width));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  for (std::size_t i = 0; i < overlay_.markers.size(); ++i) {
    if (!reach_of(overlay_.markers[i], static_cast<std::uint32_t>(i), r)) continue;
    reaches_[starts[static_cast<std::size_t>(r.first)]++] = r;
  }
}

const Pixel* BurntRows::Rows(std::int32_t first, std::int32_t count) {
  if (!whole_.Empty()) return whole_.Row(first);
  if (band_.empty()) return picture_.Row(first);
  // The band in sweep rows: [begin, end).
  const std::int32_t begin = order_ == Order::kTopDown ? first : picture_.Height() - first - count;
  const std::int32_t end = begin + count;
  if (begin < swept_) {
    active_.clear();
    next_ = 0;
  }
  swept_ = end;

  // Markers whose last row lies before the band are done with; those that start in it or before
  // join, merged in by slot so that later markers still cover earlier ones.
  std::erase_if(active_, [&](std::uint32_t k) { return reaches_[k].last < begin; });
  const std::size_t kept = active_.size();
  for (; next_ < reaches_.size() && reaches_[next_].first < end; ++next_) {
    if (reaches_[next_].last >= begin) active_.push_back(static_cast<std::uint32_t>(next_));
  }
  const auto by_slot = [&](std::uint32_t a, std::uint32_t b) {
    return reaches_[a].slot < reaches_[b].slot;
  };
  const auto joined = active_.begin() + static_cast<std::ptrdiff_t>(kept);
  std::sort(joined, active_.end(), by_slot);
  std::inplace_merge(active_.begin(), joined, active_.end(), by_slot);

  const std::int32_t width = picture_.Width();
  std::memcpy(band_.data(), picture_.Row(first),
              static_cast<std::size_t>(count) * static_cast<std::size_t>(width) * sizeof(Pixel));
  const PixelBlock block{band_.data(), width, count, width};
  for (const std::uint32_t k : active_) {
    const Reach& m = reaches_[k];
    StampMarker(block, m.left, std::int64_t{m.top} - first, m.size, m.fill);
  }
  return band_.data();
}

std::uint32_t BurntRows::ImportantColors() const {
  return overlay_.markers.empty() ? picture_.important_colors : 0;
}

}  // namespace tallyspot

#include "imaging/BurnMarkers.h"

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

}  // namespace tallyspot

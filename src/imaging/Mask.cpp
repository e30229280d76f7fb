/*
 * Markers are burnt into an all-white raster, and that mask is later laid over a picture by
 * copying the pixels that are not white, so white serves as the transparent colour between the two
 * steps.
 */
#include "imaging/Mask.h"

#include <algorithm>

#include "imaging/BurnMarkers.h"

namespace tallyspot {

// Not monotonic: 16 gives 16, but anything below 15, such as 8, gives 24.
int BlankRasterDepth(int display_depth) {
  if (display_depth >= 24) return 32;
  if (display_depth >= 15) return 16;
  return 24;
}

RasterImage MakeMaskBitmap(std::int32_t width, std::int32_t height, int display_depth,
                           std::span<const Marker> markers, std::int32_t picture_left,
                           std::int32_t picture_top) {
  RasterImage mask(width, height, BlankRasterDepth(display_depth), kWhite);
  BurnMarkers(mask, markers, picture_left, picture_top);
  return mask;
}

void OverlayMask(RasterImage& picture, const RasterImage& mask) {
  OverlayMask(picture, mask, 0, std::min(picture.Height(), mask.Height()));
}

// Both rasters are aligned at their top-left corners, and only the area they share is touched.
void OverlayMask(RasterImage& picture, const RasterImage& mask, std::int32_t first_row,
                 std::int32_t row_count) {
  const std::int32_t width = std::min(picture.Width(), mask.Width());
  const std::int32_t height = std::min(picture.Height(), mask.Height());
  // Summed in 64 bits so a large row_count cannot overflow; first_row -2 with row_count 5 ends at
  // 3, drawing rows 0 to 2.
  const std::int32_t end = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::int64_t{first_row} + row_count, 0, height));
  for (std::int32_t y = std::max(first_row, 0); y < end; ++y) {
    const Pixel* from = mask.Row(y);
    Pixel* to = picture.Row(y);
    for (std::int32_t x = 0; x < width; ++x) {
      if (from[x] != kWhite) to[x] = from[x];
    }
  }
  // The picture has been drawn into: its count of important colours no longer describes it.
  picture.important_colors = 0;
}

}  // namespace tallyspot

#include "imaging/Mask.h"

#include <algorithm>

#include "imaging/BurnMarkers.h"

namespace tallyspot {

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
  const std::int32_t width = std::min(picture.Width(), mask.Width());
  const std::int32_t height = std::min(picture.Height(), mask.Height());
  for (std::int32_t y = 0; y < height; ++y) {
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

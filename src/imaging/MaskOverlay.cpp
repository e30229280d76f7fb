#include "imaging/MaskOverlay.h"

#include <algorithm>

namespace tallyspot {

void OverlayMask(RasterImage& picture, const RasterImage& mask) {
  const std::int32_t width = std::min(picture.Width(), mask.Width());
  const std::int32_t height = std::min(picture.Height(), mask.Height());
  for (std::int32_t y = 0; y < height; ++y) {
    const Pixel* from = mask.Row(y);
    Pixel* to = picture.Row(y);
    for (std::int32_t x = 0; x < width; ++x) {
      // Compare colours, not stored words, so the unused top byte can never matter.
      if ((from[x] & 0x00FFFFFFu) != 0x00FFFFFFu) to[x] = from[x] | 0xFF000000u;
    }
  }
  // The picture has been drawn into: its count of important colours no longer describes it.
  picture.important_colors = 0;
}

}  // namespace tallyspot

// Laying a saved mask over a picture, so that an earlier count shows again in its pixels.
#pragma once

#include "imaging/RasterImage.h"

namespace tallyspot {

// Top-left on top-left, one mask pixel on one picture pixel. Exactly white (0xFFFFFF) is
// transparent; every other mask pixel replaces the picture's pixel. What lies beyond either
// raster's right or bottom edge is left alone.
void OverlayMask(RasterImage& picture, const RasterImage& mask);

}  // namespace tallyspot

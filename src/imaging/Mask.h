// Masks: the markers of a count alone on white, to be saved and later laid over a picture so
// that the count shows again in its pixels.
#pragma once

#include <span>

#include "imaging/RasterImage.h"
#include "model/MarkerModel.h"

namespace tallyspot {

// The depth of a blank raster made for a display of this many bits per pixel: 32 on a
// true-colour display, 16 on a 15- or 16-bit one; the BMP writer has no palette form for
// lower depths, so those get 24.
int BlankRasterDepth(int display_depth);

// A white raster of the given size at the display's depth with every marker stamped in, the
// picture standing at (picture_left, picture_top) in the markers' coordinates.
RasterImage MakeMaskBitmap(std::int32_t width, std::int32_t height, int display_depth,
                           std::span<const Marker> markers, std::int32_t picture_left,
                           std::int32_t picture_top);

// Top-left on top-left, one mask pixel on one picture pixel. Exactly white (0xFFFFFF) is
// transparent; every other mask pixel replaces the picture's pixel. What lies beyond either
// raster's right or bottom edge is left alone.
void OverlayMask(RasterImage& picture, const RasterImage& mask);
// The same for `row_count` rows from `first_row` on, so that a long overlay can be done in steps.
void OverlayMask(RasterImage& picture, const RasterImage& mask, std::int32_t first_row,
                 std::int32_t row_count);

}  // namespace tallyspot

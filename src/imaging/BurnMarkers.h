// Draws markers into a picture's pixels, as the view shows them: used to save a picture with
// its markers and to make a mask.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/RasterImage.h"
#include "model/MarkerModel.h"

namespace tallyspot {

// Stamps each marker, in slot order, at its place relative to the picture whose top-left
// corner stands at (picture_left, picture_top) in the markers' coordinates. Later markers
// cover earlier ones; what falls outside the target is dropped. Changes only pixels, and
// the count of important colours once anything is drawn.
void BurnMarkers(RasterImage& target, std::span<const Marker> markers, std::int32_t picture_left,
                 std::int32_t picture_top);

}  // namespace tallyspot

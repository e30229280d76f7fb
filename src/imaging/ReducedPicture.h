// A picture read smaller than it is, for a look at it (the picture dialogs' preview): the
// readers decode only as much as the size it will be shown at needs.
#pragma once

#include <cstdint>

#include "imaging/RasterImage.h"

namespace tallyspot {

struct Extent {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Extent&) const = default;
};

// The picture, at least as large in each direction as FittedExtent(full size, bound) (or the
// picture itself where that is smaller), and the size of the picture in the file.
struct ReducedPicture {
  RasterImage image;
  Extent full;
};

// The size a picture of `picture` has when scaled down, keeping its proportions, to fit into
// `bound`: never larger than the picture, and at least 1 x 1 for a picture that is not empty.
// Rounds as Qt's QSize::scaled does, so that the two agree on the size a preview is shown at.
Extent FittedExtent(Extent picture, Extent bound);

}  // namespace tallyspot

#include "imaging/ReducedPicture.h"

#include <algorithm>

namespace tallyspot {

Extent FittedExtent(Extent picture, Extent bound) {
  if (picture.width <= 0 || picture.height <= 0) return {};
  if (picture.width <= bound.width && picture.height <= bound.height) return picture;
  const std::int64_t w = picture.width;
  const std::int64_t h = picture.height;
  const std::int64_t bw = std::max<std::int64_t>(bound.width, 1);
  const std::int64_t bh = std::max<std::int64_t>(bound.height, 1);
  // The height filled, and the width that goes with it, if that width fits; else the width.
  const std::int64_t width_at_full_height = bh * w / h;
  if (width_at_full_height <= bw) {
    return {static_cast<std::int32_t>(std::max<std::int64_t>(width_at_full_height, 1)),
            static_cast<std::int32_t>(bh)};
  }
  return {static_cast<std::int32_t>(bw),
          static_cast<std::int32_t>(std::max<std::int64_t>(bw * h / w, 1))};
}

}  // namespace tallyspot

// Pictures the window tests build for themselves.
#pragma once

#include <cstdint>

#include "imaging/RasterImage.h"

namespace tallyspot {

// A picture whose every pixel differs from its neighbours, so a misplaced copy shows.
inline RasterImage Gradient(int width, int height) {
  RasterImage image(width, height, 24);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.Set(x, y,
                MakePixel(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                          static_cast<std::uint8_t>(x * 3 + y)));
    }
  }
  return image;
}

}  // namespace tallyspot

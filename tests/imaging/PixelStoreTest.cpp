#include <gtest/gtest.h>

#include <utility>

#include "imaging/RasterImage.h"

namespace tallyspot {
namespace {

// Small rasters come from the ordinary heap, large ones from huge-page aligned blocks; each
// must go back the way it came, also through copies and moves (the sanitizer build checks).
TEST(PixelStore, SmallAndLargeRastersAllocateCopyAndMove) {
  for (const auto& [width, height] : {std::pair{3, 2}, std::pair{2048, 1100}}) {
    RasterImage image(width, height, 24, kWhite);
    image.Set(width - 1, height - 1, MakePixel(1, 2, 3));
    RasterImage copy = image;
    EXPECT_EQ(copy.At(0, 0), kWhite);
    EXPECT_EQ(copy.At(width - 1, height - 1), MakePixel(1, 2, 3));
    copy.Set(0, 0, kBlack);
    EXPECT_EQ(image.At(0, 0), kWhite);
    RasterImage moved = std::move(copy);
    EXPECT_EQ(moved.At(0, 0), kBlack);
    image = moved;
    EXPECT_EQ(image.At(0, 0), kBlack);
  }
}

}  // namespace
}  // namespace tallyspot

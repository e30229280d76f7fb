/*
 * Checks OverlayMask by laying small masks over flat gray pictures and reading single pixels back.
 * A white mask pixel leaves the picture as it was, while another colour replaces it. Both rasters
 * are aligned at their top left corners, and the overlay ends where the smaller one does.
 */
#include "imaging/MaskOverlay.h"

#include <gtest/gtest.h>

namespace tallyspot {
namespace {

constexpr Pixel kGray = MakePixel(90, 90, 90);
constexpr Pixel kRed = MakePixel(255, 0, 0);

TEST(OverlayMask, OnlyExactWhiteIsTransparent) {
  RasterImage picture(4, 1, 24, kGray);
  // Set to a nonzero value so that the 0 expected afterwards proves the overlay cleared it.
  picture.important_colors = 7;
  RasterImage mask(4, 1, 32, kWhite);
  // One step off white in a single channel must still be painted, so there is no tolerance.
  mask.Set(1, 0, MakePixel(254, 255, 255));
  mask.Set(2, 0, kRed);
  mask.Set(3, 0, kBlack);

  OverlayMask(picture, mask);

  EXPECT_EQ(picture.At(0, 0), kGray);
  EXPECT_EQ(picture.At(1, 0), MakePixel(254, 255, 255));
  EXPECT_EQ(picture.At(2, 0), kRed);
  EXPECT_EQ(picture.At(3, 0), kBlack);
  EXPECT_EQ(picture.important_colors, 0u);
  EXPECT_EQ(picture.Depth(), 24);
}

TEST(OverlayMask, ClipsAtBothRastersEdges) {
  struct Case {
    std::int32_t mask_w, mask_h;
  };
  // Smaller both ways, larger both ways, then larger in one direction only: 6x1 covers just row 0
  // of the 4x3 picture, 1x5 just column 0.
  for (const Case c : {Case{2, 2}, Case{6, 5}, Case{6, 1}, Case{1, 5}}) {
    SCOPED_TRACE(testing::Message() << c.mask_w << "x" << c.mask_h);
    RasterImage picture(4, 3, 24, kGray);
    OverlayMask(picture, RasterImage(c.mask_w, c.mask_h, 32, kRed));
    for (std::int32_t y = 0; y < 3; ++y) {
      for (std::int32_t x = 0; x < 4; ++x) {
        const bool covered = x < c.mask_w && y < c.mask_h;
        EXPECT_EQ(picture.At(x, y), covered ? kRed : kGray) << x << "," << y;
      }
    }
  }
}

TEST(OverlayMask, EmptyMaskOrPictureChangesNoPixel) {
  RasterImage picture(3, 3, 24, kGray);
  OverlayMask(picture, RasterImage());
  EXPECT_EQ(picture.At(2, 2), kGray);

  RasterImage empty;
  OverlayMask(empty, RasterImage(3, 3, 32, kRed));
  EXPECT_TRUE(empty.Empty());
}

TEST(OverlayMask, TwoMasksAddUp) {
  RasterImage picture(2, 1, 24, kGray);
  RasterImage first(2, 1, 32, kWhite);
  first.Set(0, 0, kRed);
  // White at (0, 0) must let the first mask's red show through.
  RasterImage second(2, 1, 32, kWhite);
  second.Set(1, 0, kBlack);
  OverlayMask(picture, first);
  OverlayMask(picture, second);
  EXPECT_EQ(picture.At(0, 0), kRed);
  EXPECT_EQ(picture.At(1, 0), kBlack);
}

}  // namespace
}  // namespace tallyspot

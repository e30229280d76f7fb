// RasterImage copies and the conversion to 24 bits that every opened picture goes through.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/RasterImage.h"

namespace tallyspot {
namespace {

// Gives each attribute a nonzero or nonempty value, so that one lost in a copy or reset by a
// conversion shows up in the comparisons.
RasterImage FromFile(int depth) {
  RasterImage image(3, 2, depth);
  for (std::int32_t y = 0; y < 2; ++y) {
    // The products stay within a byte (at most 160 and 120), and all six pixels differ, so a
    // swapped row or column is noticed.
    for (std::int32_t x = 0; x < 3; ++x) image.Set(x, y, MakePixel(x * 80, y * 120, 7));
  }
  image.palette = {{1, 2, 3}, {4, 5, 6}};
  image.core_header = true;
  image.x_pels_per_meter = 2835;
  image.y_pels_per_meter = 3780;
  image.important_colors = 2;
  return image;
}

std::vector<Pixel> PixelsOf(const RasterImage& image) {
  // Reads the raster as one run of Width() * Height() pixels, rows following each other without
  // padding.
  return {image.Data(), image.Data() + image.Width() * image.Height()};
}

TEST(ConvertTo24Bit, OtherDepthsKeepColoursPaletteAndCoreFlagAndDropTheRest) {
  for (int depth : {1, 4, 8, 16, 32}) {
    SCOPED_TRACE(depth);
    const RasterImage before = FromFile(depth);
    // ConvertTo24Bit works in place, so the untouched original serves as the reference.
    RasterImage image = before;
    ConvertTo24Bit(image);
    EXPECT_EQ(image.Depth(), 24);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.Height(), 2);
    EXPECT_EQ(PixelsOf(image), PixelsOf(before));
    EXPECT_EQ(image.palette, before.palette);
    EXPECT_TRUE(image.core_header);
    EXPECT_EQ(image.x_pels_per_meter, 0);
    EXPECT_EQ(image.y_pels_per_meter, 0);
    EXPECT_EQ(image.important_colors, 0u);
  }
}

// Resolution and colour count survive here, though the conversion from another depth zeroes them.
TEST(ConvertTo24Bit, TwentyFourBitsStayExactlyAsTheyAre) {
  RasterImage image = FromFile(24);
  ConvertTo24Bit(image);
  EXPECT_EQ(image.x_pels_per_meter, 2835);
  EXPECT_EQ(image.y_pels_per_meter, 3780);
  EXPECT_EQ(image.important_colors, 2u);
  EXPECT_EQ(PixelsOf(image), PixelsOf(FromFile(24)));
}

TEST(ConvertTo24Bit, EmptyStaysEmptyAtTwentyFourBits) {
  // A width of 0 leaves no pixels despite five rows, yet depth and resolution must still change.
  RasterImage image(0, 5, 8);
  image.x_pels_per_meter = 1;
  ConvertTo24Bit(image);
  EXPECT_TRUE(image.Empty());
  EXPECT_EQ(image.Depth(), 24);
  EXPECT_EQ(image.x_pels_per_meter, 0);
}

TEST(RasterImage, CopyKeepsEveryAttributeAndOwnsItsPixels) {
  const RasterImage original = FromFile(8);
  RasterImage copy = original;
  EXPECT_EQ(copy.Depth(), 8);
  EXPECT_EQ(copy.palette, original.palette);
  EXPECT_TRUE(copy.core_header);
  EXPECT_EQ(copy.x_pels_per_meter, 2835);
  EXPECT_EQ(copy.y_pels_per_meter, 3780);
  EXPECT_EQ(copy.important_colors, 2u);
  EXPECT_EQ(PixelsOf(copy), PixelsOf(original));
  // Written only after the comparisons; the original holds MakePixel(0, 0, 7) here, so white there
  // would mean shared pixels.
  copy.Set(0, 0, kWhite);
  EXPECT_NE(original.At(0, 0), kWhite);
}

}  // namespace
}  // namespace tallyspot

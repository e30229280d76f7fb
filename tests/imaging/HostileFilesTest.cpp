// A BMP that claims a huge picture over a few bytes of data, opened as Open image opens it: it
// must open with the data it holds and black elsewhere, not exhaust the machine. How long it
// takes and what memory it costs is measured by the benchmarks; a JPEG of the kind is tested
// with the other JPEG files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "imaging/Bmp.h"
#include "imaging/RasterImage.h"

namespace tallyspot {
namespace {

namespace fs = std::filesystem;

fs::path Regression(const char* name) {
  return (fs::path(TALLYSPOT_TEST_DATA) / ".." / ".." / "fuzz" / "regressions" / "fuzz_bmp" / name)
      .lexically_normal();
}

// Whether every pixel of row y is p, looked at in steps so that a row of the fill is checked
// without reading all of a huge picture.
bool RowIs(const RasterImage& image, std::int32_t y, Pixel p, std::int32_t step = 1) {
  for (std::int32_t x = 0; x < image.Width(); x += step) {
    if (image.At(x, y) != p) return false;
  }
  return image.At(image.Width() - 1, y) == p;
}

TEST(HostileFiles, ABmpOfSixtyBytesClaimingFortyThousandSquareIsBlackBeyondItsTwoPixels) {
  const fs::path path = Regression("claims_40000_square_in_60_bytes.bmp");
  ASSERT_EQ(fs::file_size(path), 60u);
  RasterImage image = LoadBmpFile(path.string());
  ConvertTo24Bit(image);
  ASSERT_EQ(image.Width(), 40000);
  ASSERT_EQ(image.Height(), 40000);
  // Rows are stored bottom row first: the six bytes of data are the bottom row's first pixels.
  const std::int32_t bottom = image.Height() - 1;
  EXPECT_EQ(image.At(0, bottom), MakePixel(0x30, 0x20, 0x10));
  EXPECT_EQ(image.At(1, bottom), MakePixel(0x60, 0x50, 0x40));
  EXPECT_EQ(image.At(2, bottom), kBlack);
  EXPECT_EQ(image.ColorAt(39999, bottom), 0u);
  for (const std::int32_t y : {0, 1, 20000, 39998}) EXPECT_TRUE(RowIs(image, y, kBlack, 97)) << y;

  // Drawing into it changes what was drawn alone.
  image.Set(5, 5, kWhite);
  EXPECT_EQ(image.At(5, 5), kWhite);
  EXPECT_EQ(image.At(4, 5), kBlack);
  EXPECT_EQ(image.At(5, 4), kBlack);
}

}  // namespace
}  // namespace tallyspot

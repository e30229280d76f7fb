// Files that claim a huge picture over a few bytes of data, opened as Open image opens them:
// they must open (the data they hold, and the rest as the format fills it), not exhaust the
// machine. How long they take and what memory they cost is measured by the benchmarks.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "imaging/Bmp.h"
#include "imaging/FileIO.h"
#include "imaging/Jpeg.h"
#include "imaging/RasterImage.h"

namespace tallyspot {
namespace {

namespace fs = std::filesystem;

fs::path Regression(const char* fuzzer, const char* name) {
  return (fs::path(TALLYSPOT_TEST_DATA) / ".." / ".." / "fuzz" / "regressions" / fuzzer / name)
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
  const fs::path path = Regression("fuzz_bmp", "claims_40000_square_in_60_bytes.bmp");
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

// The first rows as libjpeg's own decode gives them, with the program's settings.
std::vector<Pixel> ReferenceTopRows(const std::vector<std::uint8_t>& bytes, JDIMENSION rows) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  err.emit_message = [](j_common_ptr, int) {};
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), bytes.size());
  jpeg_read_header(&d, TRUE);
  d.do_block_smoothing = TRUE;
  d.dct_method = JDCT_FLOAT;
  jpeg_start_decompress(&d);
  std::vector<Pixel> pixels;
  std::vector<JSAMPLE> row(static_cast<std::size_t>(d.output_width) * 3);
  while (d.output_scanline < rows) {
    JSAMPROW r[1] = {row.data()};
    jpeg_read_scanlines(&d, r, 1);
    for (JDIMENSION x = 0; x < d.output_width; ++x) {
      pixels.push_back(MakePixel(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
    }
  }
  jpeg_destroy_decompress(&d);
  return pixels;
}

TEST(HostileFiles, AShortJpegClaimingFortyThousandSquareIsLibjpegsPicture) {
  const fs::path path = Regression("fuzz_jpeg", "claims_40000_square_data_end_early.jpg");
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path.string());
  ASSERT_LT(bytes.size(), 4096u);
  RasterImage image = LoadJpegFile(path.string());
  ConvertTo24Bit(image);
  ASSERT_EQ(image.Width(), 40000);
  ASSERT_EQ(image.Height(), 40000);

  // The rows the data reach, and the first rows of libjpeg's gray after them.
  constexpr JDIMENSION kTop = 64;
  const std::vector<Pixel> top = ReferenceTopRows(bytes, kTop);
  ASSERT_TRUE(std::equal(top.begin(), top.end(), image.Data()));
  // libjpeg's gray from there to the bottom.
  const Pixel gray = MakePixel(128, 128, 128);
  for (const std::int32_t y : {63, 64, 65, 4095, 20000, 39999}) {
    EXPECT_TRUE(RowIs(image, y, gray, 89)) << y;
  }

  // A pixel drawn into the fill changes that pixel alone, also within its page.
  image.Set(1000, 20000, kWhite);
  EXPECT_EQ(image.At(999, 20000), gray);
  EXPECT_EQ(image.At(1001, 20000), gray);
  EXPECT_EQ(image.At(1000, 20001), gray);
  EXPECT_EQ(image.At(1000, 19999), gray);
}

}  // namespace
}  // namespace tallyspot

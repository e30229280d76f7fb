#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "ResidentPages.h"
#include "imaging/RasterImage.h"

namespace tallyspot {
namespace {

// Small rasters come from the ordinary heap, large ones from mapped memory; each must go back
// the way it came, also through copies and moves (the sanitizer build checks).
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
    image = static_cast<const RasterImage&>(image);
    EXPECT_EQ(image.At(0, 0), kBlack);
  }
}

std::size_t BytesOf(const RasterImage& image) {
  return image.BytesPerLine() * static_cast<std::size_t>(image.Height());
}

// Black is the zero word, so a black raster is memory nobody has written: it reads black
// everywhere and takes no page until something draws into it. A copy takes only the pages that
// hold something.
TEST(PixelStore, ABlackRasterTakesNoMemoryUntilDrawnInto) {
  RasterImage image(8000, 4000, 24);  // 128 MB
  const std::size_t untouched = testing::ResidentPages(image.Data(), BytesOf(image));
  if (untouched == SIZE_MAX) GTEST_SKIP() << "this system does not tell which pages are resident";
  EXPECT_EQ(untouched, 0u);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{7999, 3999}, std::pair{4000, 2000}}) {
    EXPECT_EQ(image.At(x, y), kBlack);
    EXPECT_EQ(image.ColorAt(x, y), 0u);
  }
  image.FillRows(3999, 4000, MakePixel(9, 8, 7));

  const RasterImage copy = image;
  EXPECT_EQ(copy.At(0, 3999), MakePixel(9, 8, 7));
  EXPECT_EQ(copy.At(7999, 3998), kBlack);
  // The bottom row (32000 bytes) lies on at most 9 pages, or one huge page.
  EXPECT_LE(testing::ResidentPages(copy.Data(), BytesOf(copy)), 512u);
}

// Rows filled by one colour share their whole pages until written; whatever the fill's bounds,
// the raster must read as if every pixel had been written, and each write, and each copy, must
// stay its own.
TEST(PixelStore, FilledRowsReadTheirColourAndTakeWritesOneByOne) {
  constexpr Pixel kGray = MakePixel(128, 128, 128);
  constexpr Pixel kRed = MakePixel(255, 0, 0);
  struct Case {
    const char* name;
    std::int32_t width, height, first, last;
  };
  const Case cases[] = {
      {"small raster", 30, 20, 5, 20},
      {"large fill, rows not on pages", 3001, 4000, 17, 3990},
      {"large fill to the end", 4096, 4000, 1, 4000},
      {"large fill from the top", 1000, 9000, 0, 8999},
      {"small fill in a large raster", 4096, 4000, 100, 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RasterImage image(c.width, c.height, 24);
    for (std::int32_t y = 0; y < c.height; ++y) image.Set(c.width / 2, y, kRed);
    image.FillRows(c.first, c.last, kGray);
    const auto expected = [&](std::int32_t x, std::int32_t y) {
      if (y >= c.first && y < c.last) return kGray;
      return x == c.width / 2 ? kRed : kBlack;
    };
    for (std::int32_t y = 0; y < c.height; ++y) {
      for (const std::int32_t x : {0, c.width / 2, c.width - 1}) {
        ASSERT_EQ(image.At(x, y), expected(x, y)) << x << "," << y;
      }
    }

    // A write changes one pixel; the copy and the original go their own ways from there.
    const std::int32_t y = (c.first + c.last) / 2;
    RasterImage copy = image;
    image.Set(1, y, kRed);
    copy.Set(2, y, kWhite);
    copy.FillRows(c.first, c.last, kBlack);
    for (std::int32_t x = 0; x < c.width; ++x) {
      ASSERT_EQ(image.At(x, y), x == 1 ? kRed : kGray) << x;
    }
    EXPECT_EQ(image.At(1, y + 1 < c.last ? y + 1 : c.first), kGray);
    EXPECT_EQ(copy.At(1, y), kBlack);
    EXPECT_EQ(copy.At(2, y), kBlack);
    EXPECT_EQ(copy.At(c.width / 2, c.last - 1), kBlack);
    if (c.last < c.height) {
      EXPECT_EQ(copy.At(c.width / 2, c.last), kRed);
    }

    // Filling again with another colour replaces the first fill and the write.
    image.FillRows(c.first, c.last, kWhite);
    EXPECT_EQ(image.At(1, y), kWhite);
    EXPECT_EQ(image.At(c.width - 1, c.last - 1), kWhite);
  }
}

}  // namespace
}  // namespace tallyspot

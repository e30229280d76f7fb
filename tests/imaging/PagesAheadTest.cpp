// The clearing of a raster's fresh pages on another core while a decoder writes its rows: it
// must never change a pixel the decoder wrote, and must not make pages the data never reach.
#include "imaging/PagesAhead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "ResidentPages.h"
#include "imaging/RasterImage.h"
#include "system/System.h"

namespace tallyspot {
namespace {

constexpr std::int32_t kWidth = 4096;   // 16 KiB a row
constexpr std::int32_t kHeight = 8192;  // 128 MiB in all
constexpr std::size_t kRowBytes = kWidth * sizeof(Pixel);

Pixel Pattern(std::int32_t x, std::int32_t y) {
  return (static_cast<Pixel>(y) * 7919u + static_cast<Pixel>(x)) & 0xFFFFFFu;
}

std::size_t ResidentBytes(const RasterImage& image) {
  const std::size_t pages =
      testing::ResidentPages(image.Data(), static_cast<std::size_t>(kHeight) * kRowBytes);
  return pages == SIZE_MAX ? SIZE_MAX : pages * system::PageSize();
}

// Rows written one after another as a decoder writes them, from the top or from the bottom.
struct Case {
  const char* name;
  PagesAhead::Order order;
  std::int64_t filled;   // rows the data fill, as the decoder tells it; -1 for not known
  std::int32_t written;  // rows the decoder writes before it stops
};

TEST(PagesAhead, RowsWrittenKeepTheirPixelsAndPagesPastTheDataAreNotMade) {
  const Case cases[] = {
      {"top down, extent known", PagesAhead::Order::kTopDown, kHeight, kHeight},
      {"bottom up, extent known", PagesAhead::Order::kBottomUp, kHeight, kHeight},
      {"top down, extent not known", PagesAhead::Order::kTopDown, -1, kHeight},
      {"bottom up, extent not known", PagesAhead::Order::kBottomUp, -1, kHeight},
      {"data end early, extent known", PagesAhead::Order::kBottomUp, 5000, 5000},
      {"data end early, extent not known", PagesAhead::Order::kTopDown, -1, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RasterImage image(kWidth, kHeight, 24);
    {
      PagesAhead ahead(image, c.order, c.filled);
      for (std::int32_t k = 0; k < c.written; ++k) {
        const std::int32_t y = c.order == PagesAhead::Order::kTopDown ? k : kHeight - 1 - k;
        Pixel* row = image.Row(y);
        for (std::int32_t x = 0; x < kWidth; ++x) row[x] = Pattern(x, y);
        ahead.Written(k + 1);
      }
      // A decoder whose data ended gives the clearing time to go wrong before it is stopped.
      if (c.written < kHeight) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const std::size_t resident = ResidentBytes(image);
    // What the decoder wrote, rounded to whole huge pages at either end, and the clearing's
    // distance ahead where the extent of the data was not known.
    const std::size_t bound = static_cast<std::size_t>(c.written) * kRowBytes +
                              2 * system::kLargePageBytes +
                              (c.filled < 0 ? PagesAhead::kAheadBytes : 0);
    // Looked at before the pixels are read, which could make pages of their own.
    if (resident != SIZE_MAX) {
      EXPECT_LE(resident, bound);
    }

    std::int32_t wrong_rows = 0;
    for (std::int32_t k = 0; k < kHeight; ++k) {
      const std::int32_t y = c.order == PagesAhead::Order::kTopDown ? k : kHeight - 1 - k;
      const Pixel* row = image.Row(y);
      for (std::int32_t x = 0; x < kWidth; ++x) {
        if (row[x] != (k < c.written ? Pattern(x, y) : kBlack)) {
          ++wrong_rows;
          break;
        }
      }
    }
    EXPECT_EQ(wrong_rows, 0);
  }
}

// With the extent of the data known, the pages are made ahead of a decoder that has not yet
// written anything, without it.
TEST(PagesAhead, PagesTheDataFillAreMadeBeforeTheDecoderGetsThere) {
  RasterImage probe(kWidth, kHeight, 24);
  if (!system::PopulatePages(probe.Data(), system::PageSize())) {
    GTEST_SKIP() << "this system cannot make pages without writing them";
  }
  if (ResidentBytes(probe) == SIZE_MAX) GTEST_SKIP() << "this system does not tell";
  RasterImage image(kWidth, kHeight, 24);
  constexpr std::int32_t kFilled = 6000;
  PagesAhead ahead(image, PagesAhead::Order::kTopDown, kFilled);
  // All but the first few steps, which the decoder would reach first.
  const std::size_t expected = static_cast<std::size_t>(kFilled) * kRowBytes / 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ResidentBytes(image) < expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(ResidentBytes(image), expected);
  ahead.Stop();
  // Beyond the data's rows, nothing.
  const std::size_t past = static_cast<std::size_t>(kHeight - kFilled) * kRowBytes;
  EXPECT_EQ(testing::ResidentPages(image.Row(kFilled + 128), past - 128 * kRowBytes), 0u);
  for (const std::int32_t y : {0, 2999, kFilled - 1, kFilled, kHeight - 1}) {
    EXPECT_EQ(image.At(kWidth / 2, y), kBlack) << y;
  }
}

}  // namespace
}  // namespace tallyspot

// Saving with markers burns them into bands of rows as they are written; the files must be the
// very bytes of the plain way: copy the picture, burn the markers into the copy, write it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "imaging/Bmp.h"
#include "imaging/BurnMarkers.h"
#include "imaging/Jpeg.h"
#include "imaging/ReducedPicture.h"

namespace tallyspot {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Wide enough that a band holds a few dozen rows, so markers of the larger sizes cross several
// bands and the picture ends in a band cut short.
constexpr Extent kWide{3001, 131};
// Small enough to be burnt whole.
constexpr Extent kSmall{150, 90};

RasterImage Picture(Extent e, int depth = 24) {
  RasterImage picture(e.width, e.height, depth);
  for (std::int32_t y = 0; y < e.height; ++y) {
    for (std::int32_t x = 0; x < e.width; ++x) {
      picture.Set(x, y,
                  MakePixel(static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 3),
                            static_cast<std::uint8_t>(x ^ y)));
    }
  }
  picture.important_colors = 5;
  return picture;
}

Marker At(std::int32_t left, std::int32_t top, std::int32_t size, MarkerClass k) {
  return {left, top, size, size, ClassColor(k)};
}

// Markers on every edge and corner and beyond them, piled on one another, of every class and
// of sizes from a single pixel to larger than the picture (and than the figures kept in a
// table), then many at random. The picture's corner stands at (-40, 25) in their coordinates.
constexpr std::int32_t kLeft = -40;
constexpr std::int32_t kTop = 25;
std::vector<Marker> VariedMarkers(Extent e) {
  using enum MarkerClass;
  const std::int32_t width = e.width;
  const std::int32_t height = e.height;
  std::vector<Marker> m = {
      At(kLeft - 10, kTop - 10, 20, R),                  // top-left corner, partly outside
      At(kLeft + width - 12, kTop + height - 7, 20, G),  // bottom-right corner
      At(kLeft + width / 5, kTop - 99, 100, B),          // one row inside at the top
      At(kLeft + width / 2, kTop + height - 1, 100, K),  // one row inside at the bottom
      At(kLeft - 99, kTop + 40, 100, R),                 // one column inside on the left
      At(kLeft + width - 1, kTop + 40, 100, G),          // one column inside on the right
      At(kLeft + width, kTop + 10, 20, B),               // wholly outside: right
      At(kLeft + 100, kTop + height, 20, K),             // wholly outside: below
      At(kLeft - 20, kTop - 20, 20, R),                  // wholly outside: above left
      At(kLeft + width / 3, kTop - 300, 2000, G),        // larger than the picture
      At(kLeft + 30, kTop + 30, 1, B),                   // the smallest sizes
      At(kLeft + 40, kTop + 30, 2, K),
      At(kLeft + 50, kTop + 30, 3, R),
      At(kLeft + 60, kTop + 30, 0, G),  // draws nothing
  };
  // A pile: each covers part of the one before, so their order shows.
  for (std::int32_t k = 0; k < 12; ++k) {
    m.push_back(At(kLeft + width / 4 + 6 * k, kTop + 5 * k, 8 + 8 * k, kAllClasses[k % 4]));
  }
  std::mt19937 random(11);
  std::uniform_int_distribution<std::int32_t> x(kLeft - 120, kLeft + width + 20);
  std::uniform_int_distribution<std::int32_t> y(kTop - 120, kTop + height + 20);
  const std::int32_t sizes[] = {8, 9, 20, 21, 37, 64, 100};
  // About one marker per 130 pixels, as a dense count has them.
  for (std::size_t i = 0; i < std::size_t{1} * width * height / 130; ++i) {
    m.push_back(At(x(random), y(random), sizes[random() % std::size(sizes)], kAllClasses[i % 4]));
  }
  return m;
}

RasterImage BurntCopy(const RasterImage& picture, std::span<const Marker> markers) {
  RasterImage copy = picture;
  BurnMarkers(copy, markers, kLeft, kTop);
  return copy;
}

// Asks for every row of the picture, in bands of several heights, and compares them with the
// rows of the burnt copy.
void ExpectBands(BurntRows& rows, BurntRows::Order order, const RasterImage& expected) {
  const std::int32_t height = expected.Height();
  const std::size_t width = static_cast<std::size_t>(expected.Width());
  // Each band height twice over: the second pass starts again, as a writer run twice does.
  for (const std::int32_t band : {rows.BandRows(), rows.BandRows(), 1, 7, 7}) {
    SCOPED_TRACE(testing::Message() << "bands of " << band << " rows");
    for (std::int32_t done = 0; done < height; done += band) {
      const std::int32_t count = std::min(band, height - done);
      const std::int32_t first = order == BurntRows::Order::kTopDown ? done : height - done - count;
      const Pixel* got = rows.Rows(first, count);
      ASSERT_TRUE(
          std::equal(got, got + width * static_cast<std::size_t>(count), expected.Row(first)))
          << "rows " << first << " to " << first + count - 1;
    }
  }
}

TEST(BurntRows, BandsOfAnyHeightInEitherOrderMatchTheBurntCopy) {
  for (const Extent e : {kWide, kSmall}) {
    SCOPED_TRACE(testing::Message() << e.width << " x " << e.height);
    const RasterImage picture = Picture(e);
    const std::vector<Marker> markers = VariedMarkers(e);
    const RasterImage expected = BurntCopy(picture, markers);
    const MarkerOverlay overlay{markers, kLeft, kTop};
    for (const auto order : {BurntRows::Order::kTopDown, BurntRows::Order::kBottomUp}) {
      BurntRows rows(picture, overlay, order);
      if (e.width == kWide.width) {
        // Several bands, the last one cut short, and markers crossing several of them.
        ASSERT_GT(rows.BandRows(), 1);
        ASSERT_LT(rows.BandRows() * 3, e.height);
        ASSERT_NE(e.height % rows.BandRows(), 0);
      } else {
        ASSERT_EQ(rows.BandRows(), e.height);
      }
      EXPECT_EQ(rows.ImportantColors(), 0u);
      ExpectBands(rows, order, expected);
    }
  }
}

TEST(BurntRows, WithoutMarkersOnThePictureItsOwnRowsServe) {
  const RasterImage picture = Picture(kWide);
  const std::vector<Marker> outside = {At(kLeft - 30, kTop, 20, MarkerClass::R),
                                       At(kLeft, kTop + kWide.height, 20, MarkerClass::G)};
  for (const std::span<const Marker> markers : {std::span<const Marker>(), std::span(outside)}) {
    BurntRows rows(picture, {markers, kLeft, kTop}, BurntRows::Order::kTopDown);
    EXPECT_EQ(rows.Rows(4, 3), picture.Row(4));
    // As BurnMarkers does: asked to draw, the picture loses its important colours even when
    // nothing lands on it.
    EXPECT_EQ(rows.ImportantColors(), markers.empty() ? 5u : 0u);
  }
}

class SaveWithMarkers : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tallyspot-burnt-rows-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static Bytes Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path dir_;
};

TEST_F(SaveWithMarkers, FilesHoldTheBytesOfTheBurntCopy) {
  for (const Extent e : {kWide, kSmall}) {
    SCOPED_TRACE(testing::Message() << e.width << " x " << e.height);
    const std::vector<Marker> markers = VariedMarkers(e);
    const MarkerOverlay overlay{markers, kLeft, kTop};
    for (const int depth : {24, 32, 16}) {
      SCOPED_TRACE(testing::Message() << "depth " << depth);
      const RasterImage picture = Picture(e, depth);
      const std::string path = Path("count.bmp");
      SaveBmpFile(picture, path, overlay);
      EXPECT_EQ(Contents(path), EncodeBmp(BurntCopy(picture, markers)));
    }
    const RasterImage picture = Picture(e);
    const Bytes jpeg = EncodeJpeg(BurntCopy(picture, markers));
    EXPECT_EQ(EncodeJpeg(picture, overlay), jpeg);
    const std::string path = Path("count.jpg");
    SaveJpegFile(picture, path, overlay);
    EXPECT_EQ(Contents(path), jpeg);
    // The picture itself receives nothing.
    EXPECT_EQ(EncodeBmp(picture), EncodeBmp(Picture(e)));
  }
}

}  // namespace
}  // namespace tallyspot

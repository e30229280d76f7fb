// Pictures read smaller than they are, for the picture dialogs' preview: the size they are
// shown at, and BMP files averaged down as they are read.
#include "imaging/ReducedPicture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BmpTestSupport.h"
#include "RasterLimit.h"
#include "imaging/Bmp.h"
#include "imaging/Errors.h"

namespace tallyspot {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::BmpFile;

TEST(FittedExtent, ScalesDownKeepingProportionsAsQtDoes) {
  struct Case {
    Extent picture, bound, fitted;
  };
  const Case cases[] = {
      {{6000, 4000}, {480, 480}, {480, 320}},  // landscape
      {{4000, 6000}, {480, 480}, {320, 480}},  // portrait
      {{40, 30}, {480, 480}, {40, 30}},        // small pictures are never enlarged
      {{1000, 1}, {480, 480}, {480, 1}},       // a sliver keeps a row
      {{1, 1000}, {480, 480}, {1, 480}},
      {{37, 23}, {8, 8}, {8, 4}},  // rounded down, as QSize::scaled rounds
      {{0, 0}, {480, 480}, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FittedExtent(c.picture, c.bound), c.fitted)
        << c.picture.width << "x" << c.picture.height;
  }
}

// The reference: each pixel of the result the rounded average of a factor x factor box of the
// full raster, clipped at the edges, over the box's rows a quarter and three quarters down.
std::vector<Pixel> BoxAverage(const RasterImage& full, std::int32_t factor) {
  std::vector<Pixel> out;
  for (std::int32_t by = 0; by < full.Height(); by += factor) {
    const std::int32_t last = std::min(by + factor, full.Height()) - 1;
    std::set<std::int32_t> rows{std::min(by + factor / 4, last),
                                std::min(by + 3 * factor / 4, last)};
    for (std::int32_t bx = 0; bx < full.Width(); bx += factor) {
      std::uint64_t r = 0, g = 0, b = 0, n = 0;
      for (const std::int32_t y : rows) {
        for (std::int32_t x = bx; x < std::min(bx + factor, full.Width()); ++x, ++n) {
          r += RedOf(full.At(x, y));
          g += GreenOf(full.At(x, y));
          b += BlueOf(full.At(x, y));
        }
      }
      const auto mean = [n](std::uint64_t s) { return static_cast<std::uint8_t>((s + n / 2) / n); };
      out.push_back(MakePixel(mean(r), mean(g), mean(b)));
    }
  }
  return out;
}

std::vector<Pixel> PixelsOf(const RasterImage& image) {
  std::vector<Pixel> out;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    out.insert(out.end(), image.Row(y), image.Row(y) + image.Width());
  }
  return out;
}

constexpr std::int32_t kWidth = 37;
constexpr std::int32_t kHeight = 23;

// Every pixel its own colour, so a row or column out of place shows in the averages.
RasterImage Distinct(int depth) {
  RasterImage image(kWidth, kHeight, depth);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      image.Set(x, y,
                MakePixel(static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 11),
                          static_cast<std::uint8_t>(x * 3 + y * 5)));
    }
  }
  return image;
}

Bytes TopDown(const Bytes& bottom_up) {
  constexpr std::size_t kPixels = 54;
  Bytes out(bottom_up.begin(), bottom_up.begin() + kPixels);
  out[22] = static_cast<std::uint8_t>(-kHeight);
  out[23] = out[24] = out[25] = 0xFF;
  const std::size_t stride = (bottom_up.size() - kPixels) / kHeight;
  for (std::int32_t r = kHeight - 1; r >= 0; --r) {
    const auto row = bottom_up.begin() + static_cast<std::ptrdiff_t>(kPixels + r * stride);
    out.insert(out.end(), row, row + static_cast<std::ptrdiff_t>(stride));
  }
  return out;
}

// An 8-bit file with a gray ramp as its table, plain or run-length encoded.
Bytes Indexed(bool rle) {
  BmpFile f;
  f.width = kWidth;
  f.height = kHeight;
  f.bits = 8;
  f.compression = rle ? 1 : 0;
  for (std::uint32_t k = 0; k < 256; ++k) f.table.push_back(k * 0x010101u + (k & 0x0F));
  for (std::int32_t y = 0; y < kHeight; ++y) {
    if (!rle) {
      for (std::int32_t x = 0; x < kWidth; ++x)
        f.pixels.push_back(static_cast<std::uint8_t>(x * 5 + y));
      while (f.pixels.size() % 4 != 0) f.pixels.push_back(0);
      continue;
    }
    for (std::int32_t x = 0; x < kWidth; x += 4) {
      f.pixels.push_back(4);  // a run of four of one index
      f.pixels.push_back(static_cast<std::uint8_t>(x * 5 + y));
    }
    f.pixels.push_back(0);
    f.pixels.push_back(0);
  }
  if (rle) {
    f.pixels.push_back(0);
    f.pixels.push_back(1);
  }
  return f.Bytes();
}

TEST(BmpReduced, EveryLayoutAveragesDownAsItsFullDecodeWould) {
  RasterImage depth32 = Distinct(24);
  depth32.SetDepth(32);
  RasterImage depth16 = Distinct(24);
  depth16.SetDepth(16);
  const Bytes plain = EncodeBmp(Distinct(24));
  const Bytes cut(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(plain.size() * 2 / 3));
  const std::pair<const char*, Bytes> files[] = {
      {"24 bits, bottom-up", plain},
      {"24 bits, top-down", TopDown(plain)},
      {"32 bits", EncodeBmp(depth32)},
      {"16 bits", EncodeBmp(depth16)},
      {"8 bits", Indexed(false)},
      {"RLE8", Indexed(true)},
      {"cut short: what is missing counts as black", cut},
  };
  // A bound of 8 x 8 fits 37 x 23 into 8 x 4, which a factor of 4 still covers (10 x 6).
  struct Case {
    Extent bound;
    std::int32_t factor;
  };
  for (const auto& [name, bytes] : files) {
    for (const Case c :
         {Case{{8, 8}, 4}, Case{{20, 20}, 1}, Case{{100, 100}, 1}, Case{{3, 30}, 12}}) {
      SCOPED_TRACE(std::string(name) + ", bound " + std::to_string(c.bound.width));
      const RasterImage full = DecodeBmp(bytes);
      const ReducedPicture reduced = DecodeBmpReduced(bytes, c.bound);
      EXPECT_EQ(reduced.full, (Extent{kWidth, kHeight}));
      EXPECT_EQ(reduced.image.Width(), (kWidth + c.factor - 1) / c.factor);
      EXPECT_EQ(reduced.image.Height(), (kHeight + c.factor - 1) / c.factor);
      EXPECT_EQ(PixelsOf(reduced.image), BoxAverage(full, c.factor));
    }
  }
}

TEST(BmpReduced, BoxesWiderThanPackedSumsHoldAverageAlike) {
  RasterImage picture(300, 260, 24);
  for (std::int32_t y = 0; y < 260; ++y) {
    for (std::int32_t x = 0; x < 300; ++x) {
      picture.Set(x, y,
                  MakePixel(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(255 - y),
                            static_cast<std::uint8_t>(x > 150 ? 250 : 3)));
    }
  }
  const Bytes bytes = EncodeBmp(picture);
  const ReducedPicture reduced = DecodeBmpReduced(bytes, {1, 1});  // a factor of 260
  EXPECT_EQ(PixelsOf(reduced.image), BoxAverage(picture, 260));
}

TEST(BmpReduced, AFlatPictureKeepsItsColourExactly) {
  const Bytes bytes = EncodeBmp(RasterImage(kWidth, kHeight, 24, MakePixel(201, 17, 99)));
  const ReducedPicture reduced = DecodeBmpReduced(bytes, {5, 5});
  for (const Pixel p : PixelsOf(reduced.image)) EXPECT_EQ(p, MakePixel(201, 17, 99));
}

TEST(BmpReduced, KeepsEveryCheckAndLimitOfTheFullRead) {
  const Bytes plain = EncodeBmp(Distinct(24));
  const Extent bound{8, 8};
  EXPECT_TRUE(DecodeBmpReduced({}, bound).image.Empty());
  EXPECT_THROW(DecodeBmpReduced(Bytes(plain.begin(), plain.begin() + 20), bound), EReadError);
  Bytes not_bmp = plain;
  not_bmp[28] = 7;  // 7 bits per pixel
  EXPECT_THROW(DecodeBmpReduced(not_bmp, bound), EInvalidGraphic);
  // The limit is on the picture in the file, not on the small raster a preview needs.
  const RasterLimit limit(kWidth * kHeight * sizeof(Pixel) - 1);
  EXPECT_THROW(DecodeBmpReduced(plain, bound), EOutOfMemory);
}

TEST(BmpReduced, AFileReadsAsTheSameBytesInMemory) {
  const Bytes bytes = TopDown(EncodeBmp(Distinct(24)));
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("tallyspot-reduced-" + std::to_string(::getpid()) + ".bmp");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const ReducedPicture loaded = LoadBmpReduced(path.string(), {8, 8});
  std::filesystem::remove(path);
  EXPECT_EQ(loaded.full, (Extent{kWidth, kHeight}));
  EXPECT_EQ(PixelsOf(loaded.image), PixelsOf(DecodeBmpReduced(bytes, {8, 8}).image));
}

}  // namespace
}  // namespace tallyspot

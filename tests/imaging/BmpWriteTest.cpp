// Writing BMP files: the exact bytes of each header form, strides and padding, the optional
// colour table, and saving that never destroys the file it replaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BmpFileTest.h"
#include "BmpTestSupport.h"
#include "imaging/Bmp.h"
#include "imaging/Errors.h"

namespace tallyspot {
namespace {

using testing::BmpFileTest;
using testing::Rgb;

// Checks the BMP writer byte by byte in memory first, then on disk. U32 and U16 pick little-endian
// fields out of the encoded bytes at fixed file offsets, which count the 14-byte file header. The
// file tests compare what was saved with EncodeBmp's result, so they lean on the in-memory tests
// for the layout itself. Several tests also decode the bytes again, to show that palette, header
// form and pixels survive the round trip. Both helpers index without bounds checks, so a caller
// needs a long enough vector.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The bytes promote to int before the shift, so the cast brings the result back to 16 bits; 0x34
  // followed by 0x12 reads as 0x1234.
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The size is 14 bytes of file header, 40 of info header and one row of 3 colour bytes padded to
// 4, hence 58 in all and pixels at 54.
TEST(BmpWrite, OnePixelIsTheFiftyEightByteFile) {
  RasterImage image(1, 1, 24, Rgb(0x123456));
  const std::vector<std::uint8_t> expected = {
      'B',  'M',  58,   0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
      40,   0,    0,    0, 1, 0, 0, 0, 1, 0, 0,  0, 1, 0, 24, 0, 0, 0, 0, 0, 4,
      0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  // resolutions, colours
      0x56, 0x34, 0x12, 0};  // blue, green, red, padding
  EXPECT_EQ(EncodeBmp(image), expected);
}

TEST(BmpWrite, RowsAreBottomUpAndPaddedWithZeros) {
  RasterImage image(3, 2, 24, Rgb(0x0000FF));
  // One odd pixel in a blue picture tells both row order and column order apart: it must turn up
  // first in the second stored row.
  image.Set(0, 0, Rgb(0xFF0000));  // top left
  const std::vector<std::uint8_t> bytes = EncodeBmp(image);
  // Three pixels take 9 bytes, padded to 12 per row.
  ASSERT_EQ(bytes.size(), 54u + 2 * 12);
  EXPECT_EQ(U32(bytes, 34), 24u);  // biSizeImage
  const std::vector<std::uint8_t> bottom(bytes.begin() + 54, bytes.begin() + 66);
  const std::vector<std::uint8_t> top(bytes.begin() + 66, bytes.end());
  EXPECT_EQ(bottom, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0}));
  EXPECT_EQ(top, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0, 0}));
}

// The header fields that change with depth and form, one row per kind of raster.
TEST(BmpWrite, HeaderFieldsPerForm) {
  struct Case {
    const char* name;
    RasterImage image;
    std::uint32_t header_size;
    std::uint16_t bits;
    std::uint32_t entries;
    std::uint32_t off_bits;
    std::uint32_t file_size;
  };
  RasterImage mask(100, 50, 32, kWhite);
  RasterImage gray(3, 1, 24);
  // A table of 236 four-byte entries takes 944 bytes, which moves the pixels from 54 to 998.
  for (int k = 0; k < 236; ++k) {
    const auto v = static_cast<std::uint8_t>(k);
    gray.palette.push_back({v, v, v});
  }
  RasterImage core(3, 1, 24);
  core.core_header = true;
  // These entries must not reach the file: the pixels are expected at 14 + 12 = 26, directly after
  // the core header.
  core.palette.resize(16);
  RasterImage indexed(3, 1, 8);
  indexed.palette.resize(4);
  RasterImage deep16(3, 1, 16);
  // One more than a 16-bit width field can hold, so the writer has to fall back to the 40-byte
  // header despite the core flag.
  RasterImage wide_core(65536, 1, 24);
  wide_core.core_header = true;
  const Case cases[] = {
      {"32-bit mask 100 x 50", mask, 40, 32, 0, 54, 20054},
      {"grayscale palette as optional table", gray, 40, 24, 236, 998, 998 + 12},
      {"core header, no table above 8 bits", core, 12, 24, 0, 26, 26 + 12},
      {"indexed raster written at 24 bits", indexed, 40, 24, 4, 70, 70 + 12},
      {"16 bits as 5-5-5", deep16, 40, 16, 0, 54, 54 + 8},
      {"core raster too wide for its header", wide_core, 40, 24, 0, 54, 54 + 65536 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> b = EncodeBmp(c.image);
    // Stops before the field reads below if the size is wrong, since U16 and U32 do not check
    // their offsets.
    ASSERT_EQ(b.size(), c.file_size);
    EXPECT_EQ(U32(b, 2), c.file_size);
    EXPECT_EQ(U32(b, 10), c.off_bits);
    EXPECT_EQ(U32(b, 14), c.header_size);
    // A core header stores width and height in 16 bits each, so planes and depth sit at other
    // offsets, and it has no compression, image size or colour count to check.
    if (c.header_size == 12) {
      EXPECT_EQ(U16(b, 18), c.image.Width());
      EXPECT_EQ(U16(b, 20), c.image.Height());
      EXPECT_EQ(U16(b, 22), 1);
      EXPECT_EQ(U16(b, 24), c.bits);
    } else {
      EXPECT_EQ(U32(b, 18), static_cast<std::uint32_t>(c.image.Width()));
      EXPECT_EQ(U32(b, 22), static_cast<std::uint32_t>(c.image.Height()));
      EXPECT_EQ(U16(b, 26), 1);
      EXPECT_EQ(U16(b, 28), c.bits);
      EXPECT_EQ(U32(b, 30), 0u);  // uncompressed
      // The image size covers rows with their padding, but neither headers nor colour table.
      EXPECT_EQ(U32(b, 34), c.file_size - c.off_bits);
      EXPECT_EQ(U32(b, 46), c.entries);
    }
  }
}

TEST(BmpWrite, PixelsOfEachWrittenDepth) {
  RasterImage deep32(1, 1, 32, Rgb(0x123456));
  const std::vector<std::uint8_t> b32 = EncodeBmp(deep32);
  EXPECT_EQ(std::vector<std::uint8_t>(b32.begin() + 54, b32.end()),
            (std::vector<std::uint8_t>{0x56, 0x34, 0x12, 0}));
  // 5-5-5 keeps the top five bits of each channel.
  RasterImage deep16(1, 1, 16, Rgb(0xFF8008));
  const std::vector<std::uint8_t> b16 = EncodeBmp(deep16);
  // 0xFF, 0x80 and 0x08 lose their low three bits and become 31, 16 and 1, packed as 0x7E01.
  EXPECT_EQ(U16(b16, 54), (31 << 10) | (16 << 5) | 1);
  // One 16-bit pixel fills half of the 4-byte row; the rest is zero padding.
  EXPECT_EQ(U16(b16, 56), 0);
}

TEST(BmpWrite, PaletteEntriesAndHeaderFieldsRideAlong) {
  RasterImage image(1, 1, 24);
  image.palette = {{1, 2, 3}, {4, 5, 6}};
  image.x_pels_per_meter = 2835;
  image.y_pels_per_meter = -1;
  image.important_colors = 7;
  const std::vector<std::uint8_t> b = EncodeBmp(image);
  // Entries go out as blue, green, red and a zero byte, the reverse of their order in the palette.
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 54, b.begin() + 62),
            (std::vector<std::uint8_t>{3, 2, 1, 0, 6, 5, 4, 0}));
  EXPECT_EQ(U32(b, 38), 2835u);
  // The resolution is signed, so -1 is stored as all ones and has to come back as -1 below.
  EXPECT_EQ(U32(b, 42), 0xFFFFFFFFu);
  EXPECT_EQ(U32(b, 50), 7u);

  // At 24 bits the pixels do not need the colour table, yet the reader must still keep it.
  const RasterImage back = DecodeBmp(b);
  EXPECT_EQ(back.palette, image.palette);
  EXPECT_EQ(back.x_pels_per_meter, 2835);
  EXPECT_EQ(back.y_pels_per_meter, -1);
  EXPECT_EQ(back.important_colors, 7u);
}

TEST(BmpWrite, CoreHeaderRasterWritesBackAsCore) {
  testing::BmpFile f;
  f.header_size = 12;
  f.width = 2;
  f.pixels = testing::Rows(24, {{0xFF0000, 0x00FF00}});
  const std::vector<std::uint8_t> original = f.Bytes();
  // Equality needs the decoder to remember the header form; otherwise the encoder would write 40
  // header bytes instead of 12.
  EXPECT_EQ(EncodeBmp(DecodeBmp(original)), original);
}

TEST(BmpWrite, EmptyRasterGivesNoBytes) {
  EXPECT_TRUE(EncodeBmp(RasterImage()).empty());
  // A zero width alone makes the raster empty, whatever its height, and not even a header is
  // written.
  EXPECT_TRUE(EncodeBmp(RasterImage(0, 10, 32)).empty());
}

// The file saved is byte for byte the encoded one, also when its rows go out in several
// batches, and it loads back to the same picture.
TEST_F(BmpFileTest, SavesTheEncodedBytesAndLoadsTheSamePicture) {
  struct Case {
    const char* name;
    std::int32_t width, height;
    int depth;
    bool core;
  };
  const Case cases[] = {{"small 24-bit", 7, 5, 24, false},
                        {"24-bit over several batches", 701, 600, 24, false},
                        {"32-bit, one row wider than a batch", 300000, 2, 32, false},
                        {"16-bit", 9, 3, 16, false},
                        {"core header", 5, 4, 24, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RasterImage image(c.width, c.height, c.depth);
    for (std::int32_t y = 0; y < c.height; ++y) {
      for (std::int32_t x = 0; x < c.width; ++x) {
        // The unsigned product may wrap in the widest case, which is well defined. The mask clears
        // the low three bits of each channel and anything above 24 bits.
        image.Set(x, y, Rgb((0x010203u * static_cast<std::uint32_t>(x + 7 * y)) & 0xF8F8F8));
      }
    }
    image.core_header = c.core;
    image.palette = {{1, 2, 3}};
    const std::string path = Path("picture.bmp");
    SaveBmpFile(image, path);
    ASSERT_EQ(Contents(path), EncodeBmp(image));
    const RasterImage back = LoadBmpFile(path);
    ASSERT_EQ(back.Width(), c.width);
    ASSERT_EQ(back.Height(), c.height);
    // 16 bits keep only the top five bits of each channel; the file itself still round-trips.
    EXPECT_EQ(EncodeBmp(back), Contents(path));
    // Widening can change a channel even though its low bits were clear: 128 is stored as 16 and
    // may load as 132, which still encodes as 16.
    if (c.depth != 16) {
      EXPECT_TRUE(
          std::equal(back.Data(), back.Data() + std::size_t{1} * c.width * c.height, image.Data()));
    }
  }
}

TEST_F(BmpFileTest, EmptyFilesBothWays) {
  const std::string path = Path("empty.bmp");
  // The target starts with three bytes, so a size of 0 shows that saving an empty raster empties
  // an existing file instead of skipping it.
  Put(path, {1, 2, 3});
  SaveBmpFile(RasterImage(), path);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // A file of no bytes loads as an empty raster rather than raising an error.
  EXPECT_TRUE(LoadBmpFile(path).Empty());
}

TEST_F(BmpFileTest, MissingFileCannotBeOpened) {
  const std::string path = Path("missing.bmp");
  try {
    LoadBmpFile(path);
    // Reached only when nothing was thrown. An exception of another type passes the handler and
    // fails the test as well.
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + path);
  }
}

TEST_F(BmpFileTest, TargetInMissingFolderCannotBeCreated) {
  const std::string path = Path("no-such-folder/picture.bmp");
  try {
    // Saving must not create the missing folder, and it reports a different error type from a
    // failed open.
    SaveBmpFile(RasterImage(1, 1, 24), path);
    FAIL() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + path);
  }
}

}  // namespace
}  // namespace tallyspot

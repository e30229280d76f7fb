// Reading BMP files: every variant against the pixels it must give, every damaged or hostile
// header against the error it must raise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "BmpLoadMatchesDecode.h"
#include "BmpTestSupport.h"
#include "RasterLimit.h"
#include "imaging/Bmp.h"
#include "imaging/Errors.h"

namespace tallyspot {
namespace {

using testing::BmpFile;
using testing::Rgb;
using testing::Rows;

constexpr Pixel R = Rgb(0xFF0000);
constexpr Pixel G = Rgb(0x00FF00);
constexpr Pixel B = Rgb(0x0000FF);
constexpr Pixel K = kBlack;
constexpr Pixel Gray = Rgb(0x808080);

struct VariantCase {
  std::string name;
  BmpFile file;
  std::int32_t width;
  std::int32_t height;
  // Top row first.
  std::vector<Pixel> pixels;
};

void PrintTo(const VariantCase& c, std::ostream* os) {
  *os << c.name;
}

BmpFile Indexed(std::uint16_t bits, std::int32_t width, std::int32_t height,
                std::vector<std::uint32_t> table, std::vector<std::uint8_t> pixels) {
  BmpFile f;
  f.bits = bits;
  f.width = width;
  f.height = height;
  f.table = std::move(table);
  f.pixels = std::move(pixels);
  return f;
}

BmpFile Direct(std::uint16_t bits, std::int32_t width, std::int32_t height,
               std::vector<std::uint8_t> pixels, std::uint32_t compression = 0,
               std::vector<std::uint32_t> masks = {}, std::uint32_t header_size = 40) {
  BmpFile f;
  f.header_size = header_size;
  f.bits = bits;
  f.width = width;
  f.height = height;
  f.compression = compression;
  f.masks = std::move(masks);
  f.pixels = std::move(pixels);
  return f;
}

std::vector<std::uint32_t> SixteenColors() {
  std::vector<std::uint32_t> t(16, 0x808080);
  t[1] = 0xFF0000;
  t[2] = 0x00FF00;
  t[3] = 0x0000FF;
  return t;
}

std::vector<VariantCase> Variants() {
  std::vector<VariantCase> cases;

  // Indexed, uncompressed: bits packed from the high end, rows crossing byte boundaries.
  cases.push_back(
      {"Indexed1",
       Indexed(1, 10, 1, {0xFF0000, 0x0000FF}, Rows(1, {{1, 0, 1, 1, 0, 0, 0, 0, 1, 0}})),
       10,
       1,
       {B, R, B, B, R, R, R, R, B, R}});
  cases.push_back(
      {"Indexed4", Indexed(4, 3, 1, SixteenColors(), Rows(4, {{1, 2, 3}})), 3, 1, {R, G, B}});
  {
    // Colours used 3: a pixel naming entry 5 reads as black.
    BmpFile f = Indexed(8, 4, 1, {0xFF0000, 0x00FF00, 0x0000FF}, Rows(8, {{2, 5, 0, 1}}));
    f.colors_used = 3;
    cases.push_back({"Indexed8IndexBeyondTable", f, 4, 1, {B, K, R, G}});
  }
  {
    std::vector<std::uint32_t> table(256, 0x808080);
    table[7] = 0xFF0000;
    table[255] = 0x0000FF;
    cases.push_back({"Indexed8BottomUp",
                     Indexed(8, 2, 2, table, Rows(8, {{7, 255}, {0, 7}})),
                     2,
                     2,
                     {Gray, R, R, B}});
  }
  {
    BmpFile f = Indexed(8, 2, -2, {0xFF0000, 0x00FF00}, Rows(8, {{0, 1}, {1, 1}}));
    f.colors_used = 2;
    cases.push_back({"Indexed8TopDown", f, 2, 2, {R, G, G, G}});
  }
  {
    BmpFile f = Indexed(1, 3, 1, {0xFF0000, 0x0000FF}, Rows(1, {{1, 0, 1}}));
    f.header_size = 12;
    cases.push_back({"CoreHeaderIndexed1", f, 3, 1, {B, R, B}});
  }

  // Run-length encoded. Bottom row first; what the stream skips stays black.
  {
    BmpFile f = Indexed(8, 4, 3, {0x808080, 0xFF0000, 0x00FF00, 0x0000FF},
                        {2, 1,              // two red
                         0, 3, 2, 3, 2, 0,  // absolute green blue green, the last clipped
                         0, 0,              // end of line: the middle row is never written
                         0, 2, 1, 1,        // delta one right, one up
                         6, 3,              // six blue, clipped at the right edge
                         0, 1});            // end of bitmap
    f.compression = 1;
    f.colors_used = 4;
    f.image_size = static_cast<std::uint32_t>(f.pixels.size());
    cases.push_back({"Rle8", f, 4, 3, {K, B, B, B, K, K, K, K, R, R, G, B}});
  }
  {
    BmpFile f = Indexed(4, 5, 2, {0x808080, 0xFF0000, 0x00FF00, 0x0000FF},
                        {5, 0x12,           // red green red green red
                         0, 0,              // end of line
                         0, 3, 0x31, 0x20,  // absolute blue red green
                         3, 0x0F});         // gray, then entry 15 beyond the table, clipped
    f.compression = 2;
    f.colors_used = 4;
    f.image_size = static_cast<std::uint32_t>(f.pixels.size());
    cases.push_back({"Rle4", f, 5, 2, {B, R, G, Gray, K, R, G, R, G, R}});
  }

  // Direct colour. 5-bit and 6-bit channels widen so that full scale is 255.
  cases.push_back({"Rgb555TopBitIgnored",
                   Direct(16, 3, 1, Rows(16, {{0x7C00, 0x83E0, 0x0010}})),
                   3,
                   1,
                   {R, G, Rgb(0x000084)}});
  cases.push_back(
      {"Rgb565BitFields",
       Direct(16, 4, 1, Rows(16, {{0xF800, 0x07E0, 0x0020, 0x001F}}), 3, {0xF800, 0x07E0, 0x001F}),
       4,
       1,
       {R, G, Rgb(0x000400), B}});
  cases.push_back({"Rgb24BottomUp",
                   Direct(24, 2, 2, Rows(24, {{0x0000FF, 0x00FF00}, {0xFF0000, 0x123456}})),
                   2,
                   2,
                   {R, Rgb(0x123456), B, G}});
  cases.push_back({"Rgb24TopDown",
                   Direct(24, 2, -2, Rows(24, {{0x0000FF, 0x00FF00}, {0xFF0000, 0x123456}})),
                   2,
                   2,
                   {B, G, R, Rgb(0x123456)}});
  cases.push_back({"Rgb32FourthByteIgnored",
                   Direct(32, 2, 1, Rows(32, {{0xAB123456, 0x00FF0000}})),
                   2,
                   1,
                   {Rgb(0x123456), R}});
  cases.push_back(
      {"Rgb32BitFieldsAfterHeader",
       Direct(32, 2, 1, Rows(32, {{0x000000FF, 0x0000FF00}}), 3, {0xFF, 0xFF00, 0xFF0000}),
       2,
       1,
       {R, G}});
  // A version 4 header holds its masks; 10-bit channels keep their top 8 bits.
  cases.push_back({"Rgb32TenBitFieldsInV4Header",
                   Direct(32, 2, 1, Rows(32, {{0x3FF00000, 0x00080000}}), 3,
                          {0x3FF00000, 0x000FFC00, 0x000003FF}, 108),
                   2,
                   1,
                   {R, Rgb(0x008000)}});
  cases.push_back({"Rgb24V5Header",
                   Direct(24, 1, 1, Rows(24, {{0x123456}}), 0, {}, 124),
                   1,
                   1,
                   {Rgb(0x123456)}});
  cases.push_back({"CoreHeaderRgb24",
                   Direct(24, 2, 1, Rows(24, {{0xFF0000, 0x0000FF}}), 0, {}, 12),
                   2,
                   1,
                   {R, B}});

  // Short and odd files.
  {
    // Stride 8: the bottom row whole, the middle row's first pixel, nothing of the top row.
    std::vector<std::uint8_t> data = Rows(24, {{0xFF0000, 0x00FF00}, {0x0000FF, 0x0000FF}});
    data.resize(8 + 3);
    cases.push_back({"Rgb24DataStopsHalfway", Direct(24, 2, 3, data), 2, 3, {K, K, B, K, R, G}});
  }

  // Where the pixel data start. A gap after the colour table is stepped over as the pixel
  // offset says; read from the table's end, its bytes would give other colours.
  {
    BmpFile f = Indexed(8, 2, 1, {0xFF0000, 0x00FF00}, Rows(8, {{1, 0}}));
    f.colors_used = 2;
    f.gap = 6;
    cases.push_back({"GapAfterIndexedTable", f, 2, 1, {G, R}});
  }
  {
    BmpFile f = Direct(24, 2, 1, Rows(24, {{0x123456, 0xFF0000}}));
    f.gap = 10;
    cases.push_back({"GapBefore24BitPixels", f, 2, 1, {Rgb(0x123456), R}});
  }
  {
    BmpFile f = Direct(16, 2, 1, Rows(16, {{0xF800, 0x001F}}), 3, {0xF800, 0x07E0, 0x001F});
    f.gap = 2;
    cases.push_back({"GapAfterBitFieldMasks", f, 2, 1, {R, B}});
  }
  {
    BmpFile f = Direct(24, 2, 1, Rows(24, {{0x123456, 0xFF0000}}), 0, {}, 12);
    f.gap = 3;
    cases.push_back({"GapAfterCoreHeader", f, 2, 1, {Rgb(0x123456), R}});
  }
  {
    BmpFile f = Indexed(8, 3, 1, {0xFF0000, 0x00FF00}, {3, 1, 0, 1});
    f.compression = 1;
    f.colors_used = 2;
    f.image_size = static_cast<std::uint32_t>(f.pixels.size());
    f.gap = 4;
    cases.push_back({"GapBeforeRle8Stream", f, 3, 1, {G, G, G}});
  }
  // An offset that cannot be where the pixels are is a broken field: they follow the table.
  const auto misplaced = [&](const std::string& name, std::uint32_t off_bits) {
    BmpFile f = Indexed(8, 2, 1, {0xFF0000, 0x00FF00, 0x0000FF}, Rows(8, {{2, 1}}));
    f.colors_used = 3;
    f.off_bits = off_bits;
    cases.push_back({name, f, 2, 1, {B, G}});
  };
  const std::uint32_t table_end = 14 + 40 + 3 * 4;
  misplaced("OffsetZero", 0);
  misplaced("OffsetInsideHeader", 30);
  misplaced("OffsetInsideTable", table_end - 4);
  misplaced("OffsetAtEndOfFile", table_end + 4);
  misplaced("OffsetPastEndOfFile", table_end + 400);
  misplaced("OffsetAbsurd", 0xFFFFFFFF);
  {
    // The image size names only the first row: the other reads as missing.
    BmpFile f = Direct(24, 1, 2, Rows(24, {{0xFF0000}, {0x00FF00}}));
    f.image_size = 4;
    cases.push_back({"ImageSizeShorterThanRaster", f, 1, 2, {K, R}});
  }
  {
    BmpFile f = Direct(24, 1, 1, Rows(24, {{0xFF0000}, {0x00FF00}}));
    f.image_size = 1000;
    cases.push_back({"ImageSizeLongerThanRaster", f, 1, 1, {R}});
  }
  return cases;
}

class BmpVariantTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(BmpVariantTest, DecodesToExactColours) {
  const VariantCase& c = GetParam();
  const RasterImage image = DecodeBmp(c.file.Bytes());
  ASSERT_EQ(image.Width(), c.width);
  ASSERT_EQ(image.Height(), c.height);
  EXPECT_EQ(image.Depth(), c.file.bits);
  EXPECT_EQ(image.core_header, c.file.header_size == 12);
  std::vector<Pixel> got(image.Data(), image.Data() + c.width * c.height);
  EXPECT_EQ(got, c.pixels);
}

// A colour as it comes back from a 5-5-5 file: each channel cut to its top five bits and
// widened again.
Pixel Through555(Pixel p) {
  const auto q = [](std::uint8_t v) {
    return static_cast<std::uint8_t>(((v >> 3) * 255 + 15) / 31);
  };
  return MakePixel(q(RedOf(p)), q(GreenOf(p)), q(BlueOf(p)));
}

// What is read and then written reads back the same, whatever the file's own form was; 16-bit
// rasters are written as 5-5-5, whatever their masks were.
TEST_P(BmpVariantTest, WritesBackTheSameColours) {
  const VariantCase& c = GetParam();
  const RasterImage image = DecodeBmp(c.file.Bytes());
  const RasterImage again = DecodeBmp(EncodeBmp(image));
  ASSERT_EQ(again.Width(), image.Width());
  ASSERT_EQ(again.Height(), image.Height());
  std::vector<Pixel> expected = c.pixels;
  if (image.Depth() == 16)
    std::transform(expected.begin(), expected.end(), expected.begin(), Through555);
  std::vector<Pixel> got(again.Data(), again.Data() + c.width * c.height);
  EXPECT_EQ(got, expected);
}

// Read from a file, in pieces through the loader's buffer, the same bytes give the same raster.
TEST_P(BmpVariantTest, LoadsFromAFileAsFromMemory) {
  const testing::MemoryFile in_memory;
  testing::ExpectLoadMatchesDecode(in_memory, GetParam().file.Bytes());
}

INSTANTIATE_TEST_SUITE_P(Variants, BmpVariantTest, ::testing::ValuesIn(Variants()),
                         [](const auto& info) { return info.param.name; });

enum class Error { Read, Invalid, OutOfMemory };

struct ErrorCase {
  std::string name;
  std::vector<std::uint8_t> bytes;
  Error error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<std::uint8_t> With(BmpFile f, const std::function<void(BmpFile&)>& change) {
  change(f);
  return f.Bytes();
}

std::vector<std::uint8_t> Patch32(std::vector<std::uint8_t> bytes, std::size_t at,
                                  std::uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  return bytes;
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

std::vector<ErrorCase> Errors() {
  const BmpFile rgb24 = Direct(24, 2, 2, Rows(24, {{1, 2}, {3, 4}}));
  const BmpFile fields = Direct(16, 1, 1, Rows(16, {{1}}), 3, {0xF800, 0x07E0, 0x001F});
  BmpFile indexed = Indexed(8, 1, 1, std::vector<std::uint32_t>(256, 0x808080), Rows(8, {{0}}));
  std::vector<ErrorCase> cases = {
      {"FiveBytes", {'B', 'M', 0, 0, 0}, Error::Read},
      {"JpegNamedBmp",
       {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1},
       Error::Invalid},
      {"EndsInsideHeaderSize", Cut(rgb24.Bytes(), 16), Error::Read},
      {"EndsInsideInfoHeader", Cut(rgb24.Bytes(), 40), Error::Read},
      {"EndsInsideCoreHeader", Cut(With(rgb24, [](BmpFile& f) { f.header_size = 12; }), 20),
       Error::Read},
      {"HeaderSizeHuge", Patch32(rgb24.Bytes(), 14, 0xFFFFFFFF), Error::Read},
      {"HeaderSizeBetweenKnownForms", With(rgb24, [](BmpFile& f) { f.header_size = 24; }),
       Error::Invalid},
      {"PlanesNotOne", With(rgb24, [](BmpFile& f) { f.planes = 2; }), Error::Invalid},
      {"MasksCutShort", Cut(fields.Bytes(), 14 + 40 + 6), Error::Read},
      {"ColourTableCutShort", Cut(indexed.Bytes(), 14 + 40 + 1000), Error::Read},
      {"ColoursUsedHuge", With(indexed, [](BmpFile& f) { f.colors_used = 0xFFFFFFFF; }),
       Error::Read},
      {"Compression4", With(rgb24, [](BmpFile& f) { f.compression = 4; }), Error::Invalid},
      {"Compression5", With(rgb24, [](BmpFile& f) { f.compression = 5; }), Error::Invalid},
      {"BitCount2", With(indexed, [](BmpFile& f) { f.bits = 2; }), Error::Invalid},
      {"BitCount0", With(rgb24, [](BmpFile& f) { f.bits = 0; }), Error::Invalid},
      {"BitFieldsWith24Bits", With(fields, [](BmpFile& f) { f.bits = 24; }), Error::Invalid},
      {"Rle8With4Bits", With(indexed, [](BmpFile& f) { f.compression = 1, f.bits = 4; }),
       Error::Invalid},
      {"Rle4With8Bits", With(indexed, [](BmpFile& f) { f.compression = 2; }), Error::Invalid},
      // A header of 41 to 51 bytes has no room for masks.
      {"BitFieldsWithoutMasks",
       With(fields, [](BmpFile& f) { f.header_size = 44, f.masks.clear(); }), Error::Invalid},
      {"NegativeWidth", With(rgb24, [](BmpFile& f) { f.width = -2; }), Error::Invalid},
      {"HeightMinus2To31",
       With(rgb24, [](BmpFile& f) { f.height = std::numeric_limits<std::int32_t>::min(); }),
       Error::Invalid},
      {"HugeRaster24", With(rgb24, [](BmpFile& f) { f.width = f.height = 65535; }),
       Error::OutOfMemory},
      {"HugeRaster1BitTopDown",
       With(indexed, [](BmpFile& f) { f.bits = 1, f.width = 65535, f.height = -65535; }),
       Error::OutOfMemory},
      {"HugeCoreRaster",
       With(rgb24, [](BmpFile& f) { f.header_size = 12, f.width = f.height = 65535; }),
       Error::OutOfMemory},
      {"WidestRaster", With(rgb24, [](BmpFile& f) { f.width = 0x7FFFFFFF; }), Error::OutOfMemory},
  };
  return cases;
}

class BmpErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BmpErrorTest, FailsWithItsMessage) {
  const ErrorCase& c = GetParam();
  // Low enough that no hostile header gets near the machine's memory.
  RasterLimit limit(std::size_t{64} << 20);
  try {
    DecodeBmp(c.bytes);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_EQ(c.error, Error::Read) << e.what();
    EXPECT_STREQ(e.what(), "Stream read error");
  } catch (const EOutOfMemory& e) {
    EXPECT_EQ(c.error, Error::OutOfMemory) << e.what();
    EXPECT_STREQ(e.what(), "Out of memory");
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(c.error, Error::Invalid) << e.what();
    EXPECT_STREQ(e.what(), "Bitmap image is not valid");
  }
}

TEST_P(BmpErrorTest, FailsAlikeFromAFile) {
  RasterLimit limit(std::size_t{64} << 20);
  const testing::MemoryFile in_memory;
  testing::ExpectLoadMatchesDecode(in_memory, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Errors, BmpErrorTest, ::testing::ValuesIn(Errors()),
                         [](const auto& info) { return info.param.name; });

TEST(BmpRead, NoBytesGiveAnEmptyRaster) {
  const RasterImage image = DecodeBmp({});
  EXPECT_TRUE(image.Empty());
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
}

TEST(BmpRead, ZeroWidthGivesAnEmptyRasterOfTheFilesForm) {
  BmpFile f = Direct(24, 0, 5, {});
  f.x_pels_per_meter = 2835;
  const RasterImage image = DecodeBmp(f.Bytes());
  EXPECT_TRUE(image.Empty());
  EXPECT_EQ(image.Depth(), 24);
  EXPECT_EQ(image.x_pels_per_meter, 2835);
}

// Which colour table a raster keeps, and the header fields that ride along with it.
TEST(BmpRead, KeepsTheColourTableAndHeaderFields) {
  struct Case {
    const char* name;
    BmpFile file;
    std::size_t palette_size;
  };
  std::vector<std::uint32_t> table300(300, 0x808080);
  table300[0] = 0x123456;
  BmpFile used0 = Indexed(8, 1, 1, std::vector<std::uint32_t>(256, 0x808080), Rows(8, {{0}}));
  BmpFile used20 = Indexed(8, 1, 1, std::vector<std::uint32_t>(20, 0x808080), Rows(8, {{0}}));
  used20.colors_used = 20;
  BmpFile used300 = Indexed(8, 1, 1, table300, Rows(8, {{0}}));
  used300.colors_used = 300;
  BmpFile rgb_with_table = Direct(24, 1, 1, Rows(24, {{0}}));
  rgb_with_table.table = {0x112233, 0x445566, 0x778899};
  rgb_with_table.colors_used = 3;
  BmpFile rgb_plain = Direct(24, 1, 1, Rows(24, {{0}}));
  BmpFile core4 = Indexed(4, 1, 1, std::vector<std::uint32_t>(16, 0x808080), Rows(4, {{0}}));
  core4.header_size = 12;
  const Case cases[] = {
      {"8 bits, colours used 0", used0, 256},     {"8 bits, colours used 20", used20, 20},
      {"8 bits, colours used 300", used300, 256}, {"24 bits with a table", rgb_with_table, 3},
      {"24 bits without", rgb_plain, 0},          {"4 bits, core header", core4, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RasterImage image = DecodeBmp(c.file.Bytes());
    EXPECT_EQ(image.palette.size(), c.palette_size);
  }

  // The pixel data follows all 300 entries, though only 256 are kept.
  const RasterImage image = DecodeBmp(used300.Bytes());
  EXPECT_EQ(image.At(0, 0), Rgb(0x123456));
  EXPECT_EQ(image.palette[0], (PaletteEntry{0x12, 0x34, 0x56}));

  rgb_with_table.x_pels_per_meter = 3780;
  rgb_with_table.y_pels_per_meter = -5;
  rgb_with_table.important_colors = 2;
  const RasterImage fields = DecodeBmp(rgb_with_table.Bytes());
  EXPECT_EQ(fields.x_pels_per_meter, 3780);
  EXPECT_EQ(fields.y_pels_per_meter, -5);
  EXPECT_EQ(fields.important_colors, 2u);
  EXPECT_EQ(fields.palette[2], (PaletteEntry{0x77, 0x88, 0x99}));
  EXPECT_FALSE(fields.core_header);
}

// RLE streams that lie about their runs stay inside the raster and the data.
TEST(BmpRead, RleStreamsCannotLeaveTheirBuffers) {
  const std::vector<std::vector<std::uint8_t>> streams = {
      {0, 255, 1, 1},                  // absolute run far longer than the data
      {0, 2, 255, 255, 5, 1},          // delta beyond the raster, then a run
      {0, 2, 0},                       // delta cut short
      {255, 1, 255, 1, 255, 1, 0, 0},  // runs far past the right edge
      {0, 0, 0, 0, 0, 0, 0, 0, 9, 1},  // more ends of line than rows
      {7},                             // a single byte
  };
  for (std::uint32_t compression : {1u, 2u}) {
    for (const auto& stream : streams) {
      BmpFile f = Indexed(compression == 1 ? 8 : 4, 3, 2, {0xFF0000, 0x00FF00}, stream);
      f.compression = compression;
      f.colors_used = 2;
      f.image_size = static_cast<std::uint32_t>(stream.size());
      const RasterImage image = DecodeBmp(f.Bytes());
      EXPECT_EQ(image.Width(), 3);
      EXPECT_EQ(image.Height(), 2);
    }
  }
  // A long absolute run is clipped at the edge and its padding skipped: the run that follows
  // starts the next row after an end of line.
  BmpFile f =
      Indexed(8, 2, 2, {0xFF0000, 0x00FF00, 0x0000FF}, {0, 5, 1, 1, 1, 1, 1, 0, 0, 0, 2, 2, 0, 1});
  f.compression = 1;
  f.colors_used = 3;
  f.image_size = static_cast<std::uint32_t>(f.pixels.size());
  const RasterImage image = DecodeBmp(f.Bytes());
  EXPECT_EQ(image.At(0, 1), G);
  EXPECT_EQ(image.At(1, 1), G);
  EXPECT_EQ(image.At(0, 0), B);
  EXPECT_EQ(image.At(1, 0), B);
}

// The size limit is on what the reader holds: the raster, and a compressed stream, which is
// held whole. A file is more than its raster by its headers and table, and an uncompressed one
// is streamed, so a raster that just fits loads however long the file around it is.
TEST(BmpRead, TheSizeLimitCountsWhatIsHeldNotTheFile) {
  RasterLimit limit(256 * 256 * 4);
  const testing::MemoryFile in_memory;
  {
    RasterImage fits(256, 256, 32);
    for (std::int32_t y = 0; y < 256; ++y) {
      for (std::int32_t x = 0; x < 256; ++x) fits.Row(y)[x] = MakePixel(x, y, 7);
    }
    const std::vector<std::uint8_t> bytes = EncodeBmp(fits);
    ASSERT_GT(bytes.size(), MaxRasterBytes());
    const RasterImage loaded = LoadBmpFile(in_memory.Hold(bytes));
    ASSERT_EQ(loaded.Width(), 256);
    ASSERT_EQ(loaded.Height(), 256);
    EXPECT_EQ(loaded.At(255, 255), MakePixel(255, 255, 7));
  }
  // An RLE stream one byte past the limit, for a raster well within it.
  BmpFile rle = Indexed(8, 4, 4, {0xFF0000}, std::vector<std::uint8_t>(MaxRasterBytes() + 1, 0));
  rle.compression = 1;
  rle.colors_used = 1;
  rle.image_size = static_cast<std::uint32_t>(rle.pixels.size());
  EXPECT_THROW(DecodeBmp(rle.Bytes()), EOutOfMemory);
  testing::ExpectLoadMatchesDecode(in_memory, rle.Bytes());
}

// Pictures larger than the loader's piece of about a megabyte, whole and cut off at a point
// inside a pixel of a later piece: from a file and from memory alike, every pixel whose bytes
// are all there has its colour and every other one is black.
TEST(BmpRead, PicturesOverSeveralPiecesWholeAndCut) {
  struct Case {
    const char* name;
    std::int32_t width, height;
    int bits;
    bool top_down;
    std::uint64_t cut;  // bytes of pixel data kept; all of them when larger
  };
  const Case cases[] = {
      {"24-bit, whole", 700, 700, 24, false, ~std::uint64_t{0}},
      {"24-bit, cut in the second piece", 700, 700, 24, false, (std::uint64_t{1} << 20) + 4207},
      {"32-bit, rows longer than a piece, cut in the second row", 300000, 3, 32, false,
       1200000 + 600001},
      {"8-bit top-down, cut in the second piece", 1500, 800, 8, true, 1100003},
  };
  const testing::MemoryFile in_memory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto color = [](std::int32_t x, std::int32_t y) {
      return Rgb((0x010203u * static_cast<std::uint32_t>(x + 7 * y)) & 0xFFFFFF);
    };
    const auto index = [](std::int32_t x, std::int32_t y) {
      return static_cast<std::uint8_t>(x * 7 + y * 3);
    };
    std::vector<std::uint8_t> bytes;
    if (c.bits == 8) {
      std::vector<std::uint32_t> grays(256);
      for (std::uint32_t k = 0; k < 256; ++k) grays[k] = k * 0x010101u;
      BmpFile f = Indexed(8, c.width, c.top_down ? -c.height : c.height, grays, {});
      for (std::int32_t y = 0; y < c.height; ++y) {
        for (std::int32_t x = 0; x < c.width; ++x) f.pixels.push_back(index(x, y));
        while (f.pixels.size() % 4 != 0) f.pixels.push_back(0);
      }
      bytes = f.Bytes();
    } else {
      RasterImage image(c.width, c.height, c.bits);
      for (std::int32_t y = 0; y < c.height; ++y) {
        for (std::int32_t x = 0; x < c.width; ++x) image.Set(x, y, color(x, y));
      }
      bytes = EncodeBmp(image);
    }
    const std::uint64_t data_start = c.bits == 8 ? 14 + 40 + 1024 : 14 + 40;
    if (c.cut < bytes.size() - data_start) bytes.resize(data_start + c.cut);
    const std::uint64_t data = bytes.size() - data_start;
    const std::uint64_t stride = (static_cast<std::uint64_t>(c.width) * c.bits + 31) / 32 * 4;

    const RasterImage image = DecodeBmp(bytes);
    ASSERT_EQ(image.Width(), c.width);
    ASSERT_EQ(image.Height(), c.height);
    std::int64_t wrong = 0;
    for (std::int32_t y = 0; y < c.height && wrong == 0; ++y) {
      const std::uint64_t file_row = c.top_down ? y : c.height - 1 - y;
      for (std::int32_t x = 0; x < c.width; ++x) {
        const bool present =
            file_row * stride + static_cast<std::uint64_t>(x + 1) * (c.bits / 8) <= data;
        const Pixel expected = !present      ? kBlack
                               : c.bits == 8 ? Rgb(index(x, y) * 0x010101u)
                                             : color(x, y);
        if (image.At(x, y) != expected) {
          ADD_FAILURE() << "first wrong pixel (" << x << ", " << y << ")";
          ++wrong;
          break;
        }
      }
    }
    testing::ExpectLoadMatchesDecode(in_memory, bytes);
  }
}

}  // namespace
}  // namespace tallyspot

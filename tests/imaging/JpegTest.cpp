#include "imaging/Jpeg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "RasterLimit.h"
#include "imaging/Errors.h"
#include "imaging/RasterImage.h"

namespace tallyspot {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// ---- Pictures and fixtures ----

// Rises by 1 a pixel from 0 to period / 2, then falls back: a gentle ramp at any size.
int Triangle(int t, int period) {
  const int u = t % period;
  return u < period / 2 ? u : period - u;
}

// A smooth, photograph-like picture: gentle ramps in each channel, as in a real scene.
RasterImage SmoothPicture(std::int32_t width, std::int32_t height) {
  RasterImage image(width, height, 24);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      image.Set(x, y,
                MakePixel(static_cast<std::uint8_t>(40 + Triangle(x, 300)),
                          static_cast<std::uint8_t>(60 + Triangle(y, 260)),
                          static_cast<std::uint8_t>(100 + 2 * Triangle(x + y, 64))));
    }
  }
  return image;
}

struct Fixture {
  int width = 48;
  int height = 40;
  int components = 3;
  J_COLOR_SPACE in_space = JCS_RGB;
  // JCS_UNKNOWN: libjpeg's default for the input colour space.
  J_COLOR_SPACE file_space = JCS_UNKNOWN;
  bool progressive = false;
  int restart_rows = 0;
  int quality = 90;
  // Sampling factors of the first component; libjpeg's default for colour is 2 x 2 (4:2:0).
  int luma_h = 0;
  int luma_v = 0;
  // A scan script of our own in place of libjpeg's: a long progression, or a sequential file
  // of one scan per component.
  std::vector<jpeg_scan_info> scans;
  // Sample of component c at (x, y).
  std::function<std::uint8_t(int x, int y, int c)> sample = [](int x, int y, int c) {
    return static_cast<std::uint8_t>(c == 0 ? 30 + x * 4 : c == 1 ? 50 + y * 4 : 90 + (x ^ y) % 7);
  };
};

// Makes a JPEG with libjpeg directly, for the kinds of file our encoder never writes.
Bytes MakeJpeg(const Fixture& f) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(f.width);
  c.image_height = static_cast<JDIMENSION>(f.height);
  c.input_components = f.components;
  c.in_color_space = f.in_space;
  jpeg_set_defaults(&c);
  if (f.file_space != JCS_UNKNOWN) jpeg_set_colorspace(&c, f.file_space);
  jpeg_set_quality(&c, f.quality, TRUE);
  if (f.progressive) jpeg_simple_progression(&c);
  if (f.luma_h > 0) c.comp_info[0].h_samp_factor = f.luma_h;
  if (f.luma_v > 0) c.comp_info[0].v_samp_factor = f.luma_v;
  c.restart_in_rows = f.restart_rows;
  if (!f.scans.empty()) {
    c.scan_info = f.scans.data();
    c.num_scans = static_cast<int>(f.scans.size());
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(f.width * f.components));
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < f.width; ++x) {
      for (int k = 0; k < f.components; ++k) row[x * f.components + k] = f.sample(x, y, k);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

// What plain libjpeg gives for the program's settings, quantizing as the program does, as
// Pixels: for data of any kind, also cut short (libjpeg's own memory source then ends it as ours
// does), for the first `rows` rows only, and at a scale of eighths of the full size, when asked.
std::vector<Pixel> ReferenceDecode(const Bytes& bytes, int display_depth = 32,
                                   JDIMENSION rows = JPEG_MAX_DIMENSION, unsigned int eighths = 8) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  err.emit_message = [](j_common_ptr, int) {};
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), bytes.size());
  jpeg_read_header(&d, TRUE);
  d.scale_num = eighths;
  d.scale_denom = 8;
  d.do_block_smoothing = TRUE;
  if (d.out_color_space == JCS_GRAYSCALE || display_depth <= 8) {
    d.quantize_colors = TRUE;
    d.desired_number_of_colors = 236;
  }
  d.dct_method = JDCT_FLOAT;
  jpeg_start_decompress(&d);
  const auto components = static_cast<JDIMENSION>(d.quantize_colors ? 1 : 3);
  std::vector<Pixel> pixels;
  std::vector<JSAMPLE> row(static_cast<std::size_t>(d.output_width) * components);
  while (d.output_scanline < std::min(rows, d.output_height)) {
    JSAMPROW one[1] = {row.data()};
    jpeg_read_scanlines(&d, one, 1);
    for (JDIMENSION x = 0; x < d.output_width; ++x) {
      if (!d.quantize_colors) {
        pixels.push_back(MakePixel(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
        continue;
      }
      const int i = row[x];
      const bool gray = d.out_color_components == 1;
      pixels.push_back(
          MakePixel(d.colormap[0][i], d.colormap[gray ? 0 : 1][i], d.colormap[gray ? 0 : 2][i]));
    }
  }
  if (d.output_scanline == d.output_height) jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return pixels;
}

// What plain libjpeg writes for the program's encoding settings, fed RGB rows.
Bytes ReferenceEncode(const RasterImage& image) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(image.Width());
  c.image_height = static_cast<JDIMENSION>(image.Height());
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  c.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(image.Width()) * 3);
  while (c.next_scanline < c.image_height) {
    const Pixel* in = image.Row(static_cast<std::int32_t>(c.next_scanline));
    for (std::int32_t x = 0; x < image.Width(); ++x) {
      row[3 * x] = RedOf(in[x]);
      row[3 * x + 1] = GreenOf(in[x]);
      row[3 * x + 2] = BlueOf(in[x]);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

std::vector<Pixel> PixelsOf(const RasterImage& image) {
  return {image.Data(), image.Data() + static_cast<std::size_t>(image.Width()) * image.Height()};
}

struct ErrorStats {
  double mean = 0;
  int max = 0;
};

ErrorStats CompareColors(const RasterImage& a, const RasterImage& b) {
  ErrorStats stats;
  double total = 0;
  for (std::int32_t y = 0; y < a.Height(); ++y) {
    for (std::int32_t x = 0; x < a.Width(); ++x) {
      const Pixel p = a.At(x, y);
      const Pixel q = b.At(x, y);
      for (int e : {RedOf(p) - RedOf(q), GreenOf(p) - GreenOf(q), BlueOf(p) - BlueOf(q)}) {
        total += std::abs(e);
        stats.max = std::max(stats.max, std::abs(e));
      }
    }
  }
  stats.mean = total / (3.0 * a.Width() * a.Height());
  return stats;
}

struct Segment {
  std::uint8_t marker;
  Bytes payload;       // without the length field
  std::size_t offset;  // of the marker
  std::size_t end;     // of the segment, entropy-coded data not included
};

// The marker segments of a JPEG in file order; entropy-coded data is skipped.
std::vector<Segment> SegmentsOf(const Bytes& b) {
  std::vector<Segment> segments;
  std::size_t i = 0;
  while (i + 1 < b.size()) {
    if (b[i] != 0xFF) {
      ADD_FAILURE() << "no marker at offset " << i;
      break;
    }
    const std::uint8_t marker = b[i + 1];
    const std::size_t offset = i;
    i += 2;
    if (marker == JPEG_EOI || marker == 0xD8) {
      segments.push_back({marker, {}, offset, i});
      continue;
    }
    const std::size_t length = std::size_t{b[i]} << 8 | b[i + 1];
    segments.push_back(
        {marker, Bytes(b.begin() + i + 2, b.begin() + i + length), offset, i + length});
    i += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data runs to the next marker that is neither a stuffed 0xFF nor a restart.
    while (i + 1 < b.size() &&
           !(b[i] == 0xFF && b[i + 1] != 0 && !(b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7))) {
      ++i;
    }
  }
  return segments;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

int CodeOf(const std::function<void()>& decode) {
  try {
    decode();
  } catch (const EJPEG& e) {
    EXPECT_EQ(e.what(), "JPEG error #" + std::to_string(e.code()));
    return e.code();
  }
  return 0;
}

// ---- Round trips and agreement with plain libjpeg ----

TEST(Jpeg, ColourPicturesSurviveARoundTripWithSmallError) {
  struct Case {
    std::int32_t width, height;
  };
  // Sizes that fill whole 16 x 16 units and sizes that leave partial ones at the edges.
  for (const Case c : {Case{1, 1}, Case{16, 16}, Case{67, 45}, Case{300, 7}, Case{5, 130}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const RasterImage original = SmoothPicture(c.width, c.height);
    const RasterImage decoded = DecodeJpeg(EncodeJpeg(original));
    ASSERT_EQ(decoded.Width(), c.width);
    ASSERT_EQ(decoded.Height(), c.height);
    EXPECT_EQ(decoded.Depth(), 24);
    EXPECT_TRUE(decoded.palette.empty());
    EXPECT_FALSE(decoded.core_header);
    EXPECT_EQ(decoded.x_pels_per_meter, 0);
    EXPECT_EQ(decoded.y_pels_per_meter, 0);
    const ErrorStats error = CompareColors(original, decoded);
    EXPECT_LT(error.mean, 2.0);
    EXPECT_LE(error.max, 16);
  }
}

TEST(Jpeg, PureColoursKeepTheirChannels) {
  // Catches a red/blue swap that a gray-ish picture would hide.
  for (const Pixel colour : {MakePixel(255, 0, 0), MakePixel(0, 255, 0), MakePixel(0, 0, 255),
                             MakePixel(255, 255, 255), MakePixel(0, 0, 0)}) {
    const RasterImage decoded = DecodeJpeg(EncodeJpeg(RasterImage(24, 24, 24, colour)));
    const Pixel p = decoded.At(12, 12);
    EXPECT_NEAR(RedOf(p), RedOf(colour), 3) << std::hex << colour;
    EXPECT_NEAR(GreenOf(p), GreenOf(colour), 3) << std::hex << colour;
    EXPECT_NEAR(BlueOf(p), BlueOf(colour), 3) << std::hex << colour;
    // libjpeg fills the unused byte; the raster keeps every pixel's top byte 0.
    for (std::int32_t y = 0; y < decoded.Height(); ++y) {
      for (std::int32_t x = 0; x < decoded.Width(); ++x) ASSERT_EQ(decoded.At(x, y) >> 24, 0u);
    }
  }
}

TEST(Jpeg, DecodesExactlyAsLibjpegWithTheFixedSettings) {
  struct Case {
    const char* name;
    Fixture fixture;
  };
  Fixture progressive;
  progressive.progressive = true;
  progressive.width = 70;
  progressive.height = 50;
  Fixture restarts;
  restarts.restart_rows = 1;
  Fixture rgb_file;  // RGB components, 1 x 1 sampling, Adobe marker
  rgb_file.file_space = JCS_RGB;
  Fixture odd;
  odd.width = 33;
  odd.height = 17;
  odd.quality = 40;
  for (const Case& c :
       {Case{"baseline", Fixture{}}, Case{"progressive", progressive},
        Case{"restart markers", restarts}, Case{"RGB file", rgb_file}, Case{"odd size", odd}}) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = MakeJpeg(c.fixture);
    const RasterImage decoded = DecodeJpeg(bytes);
    ASSERT_EQ(decoded.Width(), c.fixture.width);
    ASSERT_EQ(decoded.Height(), c.fixture.height);
    EXPECT_EQ(decoded.Depth(), 24);
    EXPECT_EQ(PixelsOf(decoded), ReferenceDecode(bytes));
  }
}

TEST(Jpeg, EncodesExactlyAsLibjpegWithTheFixedSettings) {
  for (const RasterImage& image : {SmoothPicture(1, 1), SmoothPicture(67, 45)}) {
    EXPECT_EQ(EncodeJpeg(image), ReferenceEncode(image));
  }
}

TEST(Jpeg, EncodingLeavesTheRasterAsItWas) {
  RasterImage image = SmoothPicture(20, 10);
  image.SetDepth(8);
  image.palette = {PaletteEntry{1, 2, 3}, PaletteEntry{4, 5, 6}};
  image.x_pels_per_meter = 3780;
  const std::vector<Pixel> before = PixelsOf(image);

  RasterImage as24 = image;
  ConvertTo24Bit(as24);
  EXPECT_EQ(EncodeJpeg(image), EncodeJpeg(as24));
  EXPECT_EQ(image.Depth(), 8);
  EXPECT_EQ(image.palette.size(), 2u);
  EXPECT_EQ(image.x_pels_per_meter, 3780);
  EXPECT_EQ(PixelsOf(image), before);
}

// ---- What a written file holds ----

// libjpeg's standard tables (from the JPEG standard), in natural order.
constexpr std::array<int, 64> kLuminanceQuant = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominanceQuant = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural-order index of each position in a table as the file stores it (zigzag).
constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The quantization table segment of quality 90: each standard entry scaled by 20 % and kept
// within 1 to 255.
Bytes Quality90Table(int id, const std::array<int, 64>& natural) {
  Bytes payload = {static_cast<std::uint8_t>(id)};
  for (int k = 0; k < 64; ++k) {
    payload.push_back(
        static_cast<std::uint8_t>(std::clamp((natural[kZigzag[k]] * 20 + 50) / 100, 1, 255)));
  }
  return payload;
}

TEST(Jpeg, WritesABaselineJfifWithTheStandardTablesOfQuality90) {
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{300, 201}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::vector<Segment> s = SegmentsOf(EncodeJpeg(SmoothPicture(width, height)));
    std::vector<int> markers;
    for (const Segment& seg : s) markers.push_back(seg.marker);
    // SOI, APP0, DQT x 2, SOF0, DHT x 4, SOS, EOI: one scan, no restart interval, no Adobe
    // segment, no comment.
    ASSERT_EQ(markers,
              (std::vector<int>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));

    // JFIF 1.01, no density unit, 1:1, no thumbnail (length 16 with the length field).
    EXPECT_EQ(s[1].payload, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));

    EXPECT_EQ(s[2].payload, Quality90Table(0, kLuminanceQuant));
    EXPECT_EQ(s[3].payload, Quality90Table(1, kChrominanceQuant));

    // 8-bit samples, the size, three components: Y 2 x 2 with table 0, Cb and Cr 1 x 1 with 1.
    EXPECT_EQ(s[4].payload,
              (Bytes{8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                     static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 3, 1,
                     0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));

    // The standard Huffman tables: class and id, then the count of codes of each length.
    const std::array<Bytes, 4> counts = {
        Bytes{0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        Bytes{0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
        Bytes{0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
        Bytes{0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};
    for (std::size_t t = 0; t < 4; ++t) {
      const Bytes& p = s[5 + t].payload;
      ASSERT_GE(p.size(), 17u);
      EXPECT_EQ(Bytes(p.begin(), p.begin() + 17), counts[t]) << "table " << t;
      const int symbols = std::accumulate(counts[t].begin() + 1, counts[t].end(), 0);
      EXPECT_EQ(p.size(), 17u + symbols) << "table " << t;
    }
    // DC symbols 0 to 11 in order; AC tables start as the standard's do.
    EXPECT_EQ(Bytes(s[5].payload.begin() + 17, s[5].payload.end()),
              (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(Bytes(s[6].payload.begin() + 17, s[6].payload.begin() + 23),
              (Bytes{0x01, 0x02, 0x03, 0x00, 0x04, 0x11}));
    EXPECT_EQ(Bytes(s[8].payload.begin() + 17, s[8].payload.begin() + 23),
              (Bytes{0x00, 0x01, 0x02, 0x03, 0x11, 0x04}));

    // One interleaved sequential scan of all three components.
    EXPECT_EQ(s[9].payload, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
  }
}

TEST(Jpeg, SegmentsItDoesNotUseAreSkippedWhateverTheirSize) {
  // libjpeg skips unknown segments through the data source; long ones reach past the 4096
  // bytes handed over at a time.
  const Bytes plain = EncodeJpeg(SmoothPicture(40, 24));
  const std::vector<Pixel> expected = PixelsOf(DecodeJpeg(plain));
  for (const std::size_t length : {2u, 100u, 4094u, 4095u, 4096u, 9000u, 65535u}) {
    SCOPED_TRACE(length);
    Bytes bytes(plain.begin(), plain.begin() + 2);
    for (const std::uint8_t marker : {0xE1, 0xFE}) {  // APP1 (as Exif), comment
      bytes.insert(bytes.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length)});
      for (std::size_t i = 2; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
    }
    bytes.insert(bytes.end(), plain.begin() + 2, plain.end());
    EXPECT_EQ(PixelsOf(DecodeJpeg(bytes)), expected);
  }
}

// ---- Grayscale files and the 8-bit pixel format ----

std::vector<int> GrayLevels() {
  std::vector<int> levels;
  for (int j = 0; j < 236; ++j) levels.push_back((j * 255 + 117) / 235);
  return levels;
}

Bytes FlatGrayJpeg(int value) {
  Fixture f;
  f.width = 64;
  f.height = 48;
  f.components = 1;
  f.in_space = JCS_GRAYSCALE;
  f.quality = 100;  // a flat area then decodes to exactly its value
  f.sample = [value](int, int, int) { return static_cast<std::uint8_t>(value); };
  return MakeJpeg(f);
}

TEST(Jpeg, GrayscaleOpensWith236GrayLevels) {
  const std::vector<int> levels = GrayLevels();
  for (const int display_depth : {32, 8}) {
    SCOPED_TRACE(display_depth);
    const RasterImage image = DecodeJpeg(FlatGrayJpeg(128), display_depth);
    EXPECT_EQ(image.Depth(), 8);
    ASSERT_EQ(image.palette.size(), 236u);
    for (std::size_t j = 0; j < levels.size(); ++j) {
      const auto v = static_cast<std::uint8_t>(levels[j]);
      EXPECT_EQ(image.palette[j], (PaletteEntry{v, v, v})) << "level " << j;
    }
    // 128 is level 118 itself, so a flat 128 stays 128. Only where the dithering starts, on
    // the first row and where each row begins, libjpeg's quantizer, which rounds 128 down to
    // 127 before any error has built up, leaves a 127.
    EXPECT_EQ(image.palette[118], (PaletteEntry{128, 128, 128}));
    for (std::int32_t y = 0; y < image.Height(); ++y) {
      for (std::int32_t x = 0; x < image.Width(); ++x) {
        const bool edge = y == 0 || x == 0 || x == image.Width() - 1;
        const Pixel p = image.At(x, y);
        if (edge) {
          ASSERT_TRUE(p == MakePixel(128, 128, 128) || p == MakePixel(127, 127, 127));
        } else {
          ASSERT_EQ(p, MakePixel(128, 128, 128)) << x << "," << y;
        }
      }
    }
  }
}

TEST(Jpeg, GrayBetweenTwoLevelsIsDitheredBetweenThem) {
  const std::vector<int> levels = GrayLevels();
  int value = 128;
  while (std::find(levels.begin(), levels.end(), value) != levels.end()) ++value;
  const int lower = value - 1;
  const int upper = value + 1;
  ASSERT_NE(std::find(levels.begin(), levels.end(), upper), levels.end());

  const RasterImage image = DecodeJpeg(FlatGrayJpeg(value));
  std::set<Pixel> seen;
  double total = 0;
  for (const Pixel p : PixelsOf(image)) {
    seen.insert(p);
    total += RedOf(p);
  }
  const auto gray = [](int v) {
    const auto b = static_cast<std::uint8_t>(v);
    return MakePixel(b, b, b);
  };
  EXPECT_EQ(seen, (std::set<Pixel>{gray(lower), gray(upper)}));
  EXPECT_NEAR(total / (image.Width() * image.Height()), value, 0.1);
}

TEST(Jpeg, EightBitDisplayQuantizesColourTo236Colours) {
  const RasterImage original = SmoothPicture(80, 60);
  const RasterImage image = DecodeJpeg(EncodeJpeg(original), 8);
  EXPECT_EQ(image.Depth(), 8);
  ASSERT_FALSE(image.palette.empty());
  EXPECT_LE(image.palette.size(), 236u);
  std::set<Pixel> palette;
  for (const PaletteEntry& e : image.palette) palette.insert(MakePixel(e.red, e.green, e.blue));
  for (const Pixel p : PixelsOf(image)) ASSERT_TRUE(palette.count(p)) << std::hex << p;
  EXPECT_LT(CompareColors(original, image).mean, 6.0);

  // Depth 8 or less selects the 8-bit format; anything above keeps 24 bits.
  EXPECT_EQ(DecodeJpeg(EncodeJpeg(original), 4).Depth(), 8);
  EXPECT_EQ(DecodeJpeg(EncodeJpeg(original), 16).Depth(), 24);
}

// ---- Damaged and foreign data ----

TEST(Jpeg, ForeignAndEmptyDataFailWithLibjpegsCode) {
  struct Case {
    const char* name;
    Bytes bytes;
    int code;
  };
  const Case cases[] = {
      {"empty", {}, JERR_INPUT_EMPTY},
      {"PNG",
       {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
       JERR_NO_SOI},
      {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, JERR_NO_SOI},
      {"BMP", {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0}, JERR_NO_SOI},
      {"one byte", {0xFF}, JERR_NO_SOI},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int depth : {32, 8}) {
      EXPECT_EQ(CodeOf([&] { DecodeJpeg(c.bytes, depth); }), c.code);
    }
  }
}

TEST(Jpeg, FilesWithoutOneOrThreeComponentOutputAreRefused) {
  const auto four = [](int x, int y, int c) {
    return static_cast<std::uint8_t>(x * 5 + y * 3 + c * 40);
  };
  Fixture cmyk;
  cmyk.components = 4;
  cmyk.in_space = JCS_CMYK;
  cmyk.sample = four;
  Fixture ycck = cmyk;
  ycck.file_space = JCS_YCCK;
  Fixture two;
  two.components = 2;
  two.in_space = JCS_UNKNOWN;
  for (const auto& [name, fixture] :
       {std::pair{"CMYK", cmyk}, std::pair{"YCCK", ycck}, std::pair{"two components", two}}) {
    SCOPED_TRACE(name);
    const Bytes bytes = MakeJpeg(fixture);
    for (const int depth : {32, 8}) {
      EXPECT_EQ(CodeOf([&] { DecodeJpeg(bytes, depth); }), JERR_CONVERSION_NOTIMPL);
    }
  }
}

// The scan headers of a JPEG.
std::vector<Segment> ScansOf(const Bytes& b) {
  std::vector<Segment> scans;
  for (const Segment& s : SegmentsOf(b)) {
    if (s.marker == 0xDA) scans.push_back(s);
  }
  return scans;
}

TEST(Jpeg, AFileCutShortOpensWithWhatItHolds) {
  const RasterImage original = SmoothPicture(64, 64);
  {
    SCOPED_TRACE("baseline cut in the middle of its data");
    const RasterImage tall = SmoothPicture(64, 160);
    const Bytes whole = EncodeJpeg(tall);
    const std::size_t start = ScansOf(whole).at(0).end;
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                       start + (whole.size() - start) / 2));
    const RasterImage full = DecodeJpeg(whole);
    const RasterImage partial = DecodeJpeg(cut);
    ASSERT_EQ(partial.Width(), 64);
    ASSERT_EQ(partial.Height(), 160);
    EXPECT_NE(PixelsOf(partial), PixelsOf(full));
    // The first row of 16 x 16 units lies well within the data that is there (its last pixel
    // row is blended with the next unit row's colour, which may be missing).
    for (std::int32_t y = 0; y < 15; ++y) {
      ASSERT_TRUE(std::equal(full.Row(y), full.Row(y) + 64, partial.Row(y))) << "row " << y;
    }
  }
  {
    SCOPED_TRACE("progressive cut after its first scan");
    Fixture f;
    f.width = 64;
    f.height = 64;
    f.progressive = true;
    f.sample = [&original](int x, int y, int c) {
      const Pixel p = original.At(x, y);
      return c == 0 ? RedOf(p) : c == 1 ? GreenOf(p) : BlueOf(p);
    };
    const Bytes whole = MakeJpeg(f);
    // Up to the second scan's header: the first scan whole, and nothing after it.
    const std::vector<Segment> scans = ScansOf(whole);
    ASSERT_GE(scans.size(), 2u);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(scans[1].offset));
    const RasterImage partial = DecodeJpeg(cut);
    ASSERT_EQ(partial.Width(), 64);
    ASSERT_EQ(partial.Height(), 64);
    // The first scan holds the DC terms: a blurred but recognisable picture.
    EXPECT_LT(CompareColors(original, partial).mean, 12.0);
  }
}

// Once the data of a sequential file run out, libjpeg decodes zeros, and the decoder stops as
// soon as the rows left can only repeat the last one and copies it instead. Whatever the
// sampling, the restart markers and the place of the cut, the picture must be exactly the one
// libjpeg's full decode gives.
TEST(Jpeg, ACutFileDecodesExactlyAsLibjpegDoes) {
  const auto photo = [](int x, int y, int c) {
    return static_cast<std::uint8_t>(c == 0   ? 40 + Triangle(x * 3 + y, 300)
                                     : c == 1 ? 60 + Triangle(y * 2, 260)
                                              : 100 + (x * y) % 97);
  };
  struct Kind {
    const char* name;
    Fixture fixture;
  };
  std::vector<Kind> kinds;
  Fixture f;
  f.width = 100;
  f.height = 203;
  f.sample = photo;
  kinds.push_back({"baseline 4:2:0", f});
  Fixture f444 = f;
  f444.luma_h = 1;
  f444.luma_v = 1;
  kinds.push_back({"baseline 4:4:4", f444});
  Fixture f422 = f;
  f422.luma_v = 1;
  kinds.push_back({"baseline 4:2:2", f422});
  Fixture restart = f;
  restart.restart_rows = 1;
  kinds.push_back({"restart markers every MCU row", restart});
  Fixture gray = f;
  gray.components = 1;
  gray.in_space = JCS_GRAYSCALE;
  kinds.push_back({"grayscale", gray});

  for (const Kind& kind : kinds) {
    const Bytes whole = MakeJpeg(kind.fixture);
    const std::size_t start = ScansOf(whole).at(0).end;
    const std::size_t data = whole.size() - 2 - start;  // entropy-coded bytes before the EOI
    // Very early, in the middle, inside the last MCU row, and with only the EOI missing.
    for (const std::size_t keep :
         {std::size_t{0}, std::size_t{3}, data / 10, data / 2, data - data / 40, data - 2, data}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(keep) + " of " +
                   std::to_string(data) + " bytes of data");
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(start + keep));
      for (const int depth : {32, 8}) {
        const RasterImage image = DecodeJpeg(cut, depth);
        ASSERT_EQ(image.Height(), kind.fixture.height);
        EXPECT_EQ(PixelsOf(image), ReferenceDecode(cut, depth)) << "depth " << depth;
      }
    }
  }
}

// Whether row y is libjpeg's gray, looked at in steps so that rows of a huge picture are checked
// without reading all of it.
bool GrayRow(const RasterImage& image, std::int32_t y) {
  const Pixel gray = MakePixel(128, 128, 128);
  for (std::int32_t x = 0; x < image.Width(); x += 89) {
    if (image.At(x, y) != gray) return false;
  }
  return image.At(image.Width() - 1, y) == gray;
}

// A file of some 900 bytes whose header claims 40000 x 40000 opens as Open image opens it, with
// libjpeg's picture: the rows its data reach, then gray. How long it takes and what memory it
// costs is measured by the benchmarks.
TEST(Jpeg, AShortFileClaimingFortyThousandSquareIsLibjpegsPicture) {
  const fs::path path = fs::path(TALLYSPOT_TEST_DATA).parent_path().parent_path() / "fuzz" /
                        "regressions" / "fuzz_jpeg" / "claims_40000_square_data_end_early.jpg";
  const Bytes bytes = ReadFile(path);
  ASSERT_LT(bytes.size(), 4096u);
  RasterImage image = LoadJpegFile(path.string());
  ConvertTo24Bit(image);
  ASSERT_EQ(image.Width(), 40000);
  ASSERT_EQ(image.Height(), 40000);

  // The rows the data reach, and the first rows of libjpeg's gray after them.
  constexpr JDIMENSION kTop = 64;
  const std::vector<Pixel> top = ReferenceDecode(bytes, 32, kTop);
  ASSERT_TRUE(std::equal(top.begin(), top.end(), image.Data()));
  // libjpeg's gray from there to the bottom.
  const Pixel gray = MakePixel(128, 128, 128);
  for (const std::int32_t y : {63, 64, 65, 4095, 20000, 39999}) {
    EXPECT_TRUE(GrayRow(image, y)) << y;
  }

  // A pixel drawn into the fill changes that pixel alone, also within its page.
  image.Set(1000, 20000, kWhite);
  EXPECT_EQ(image.At(999, 20000), gray);
  EXPECT_EQ(image.At(1001, 20000), gray);
  EXPECT_EQ(image.At(1000, 20001), gray);
  EXPECT_EQ(image.At(1000, 19999), gray);
}

// ---- Size limits ----

// A small JPEG whose frame header claims another size.
Bytes WithClaimedSize(Bytes bytes, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
      bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
      bytes[i + 6] = static_cast<std::uint8_t>(height);
      bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
      bytes[i + 8] = static_cast<std::uint8_t>(width);
      return bytes;
    }
  }
  ADD_FAILURE() << "no frame header";
  return bytes;
}

TEST(Jpeg, ASizeBeyondTheRasterLimitFailsAsOutOfMemory) {
  const RasterLimit limit(std::size_t{64} << 20);
  Fixture progressive;
  progressive.progressive = true;
  for (const Bytes& small : {EncodeJpeg(SmoothPicture(32, 32)), MakeJpeg(progressive)}) {
    for (const int depth : {32, 8}) {
      EXPECT_THROW(DecodeJpeg(WithClaimedSize(small, 65500, 65500), depth), EOutOfMemory);
    }
  }
}

TEST(Jpeg, TheRasterLimitIsExact) {
  const Bytes bytes = EncodeJpeg(SmoothPicture(100, 60));
  const std::size_t raster = 100 * 60 * sizeof(Pixel);
  {
    const RasterLimit limit(raster);
    EXPECT_EQ(DecodeJpeg(bytes).Width(), 100);
  }
  {
    const RasterLimit limit(raster - 1);
    EXPECT_THROW(DecodeJpeg(bytes), EOutOfMemory);
  }
}

TEST(Jpeg, LibjpegsWorkingMemoryCountsAgainstTheLimit) {
  // A progressive file keeps every coefficient of the picture in memory while it decodes
  // (about 3 bytes a pixel here); a baseline one only a few rows.
  Fixture baseline;
  baseline.width = 512;
  baseline.height = 512;
  Fixture progressive = baseline;
  progressive.progressive = true;
  const RasterLimit limit(512 * 512 * sizeof(Pixel) + (64 << 10));
  EXPECT_EQ(DecodeJpeg(MakeJpeg(baseline)).Width(), 512);
  EXPECT_THROW(DecodeJpeg(MakeJpeg(progressive)), EOutOfMemory);
  // The 8-bit format's two-pass quantizer keeps the whole decoded picture too.
  EXPECT_THROW(DecodeJpeg(MakeJpeg(baseline), 8), EOutOfMemory);
}

// ---- Scan limits ----

// The file with one of its scans (the last unless told), together with the tables written just
// before it, repeated before the end-of-image marker until the file has `scans` scans. libjpeg
// decodes each repetition (warning, unheard, that the progression is bogus, where it notices)
// as a pass over every block of the scan's components, so a small file can ask for hours of
// work.
Bytes WithScans(const Bytes& file, std::size_t scans, std::optional<std::size_t> which = {}) {
  const std::vector<Segment> segments = SegmentsOf(file);
  std::vector<std::size_t> sos;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].marker == 0xDA) sos.push_back(i);
  }
  EXPECT_GE(scans, sos.size());
  std::size_t first = sos.at(which.value_or(sos.size() - 1));
  const std::size_t after = first + 1;
  while (first > 0 && (segments[first - 1].marker == 0xC4 || segments[first - 1].marker == 0xDB ||
                       segments[first - 1].marker == 0xDD)) {
    --first;
  }
  const Bytes repeated(file.begin() + static_cast<std::ptrdiff_t>(segments[first].offset),
                       file.begin() + static_cast<std::ptrdiff_t>(segments.at(after).offset));
  Bytes out(file.begin(), file.end() - 2);
  for (std::size_t i = sos.size(); i < scans; ++i) {
    out.insert(out.end(), repeated.begin(), repeated.end());
  }
  out.push_back(0xFF);
  out.push_back(JPEG_EOI);
  return out;
}

// A valid progression of exactly `scans` scans, from 1 + 63 to 1 + 693 for each component: the
// DC terms of all components in one scan, then each AC coefficient of each component alone,
// its first scan leaving out as many low bits (at most 10, the encoder's limit for 8-bit
// samples) as refinement scans follow it.
std::vector<jpeg_scan_info> LongProgression(int components, int scans) {
  std::vector<jpeg_scan_info> script;
  jpeg_scan_info dc{};
  dc.comps_in_scan = components;
  for (int c = 0; c < components; ++c) dc.component_index[c] = c;
  script.push_back(dc);
  int refinements = scans - 1 - 63 * components;
  for (int c = 0; c < components; ++c) {
    for (int k = 1; k < DCTSIZE2; ++k) {
      jpeg_scan_info ac{};
      ac.comps_in_scan = 1;
      ac.component_index[0] = c;
      ac.Ss = ac.Se = k;
      ac.Al = std::min(refinements, 10);
      refinements -= ac.Al;
      script.push_back(ac);
      for (int bit = ac.Al; bit > 0; --bit) {
        ac.Ah = bit;
        ac.Al = bit - 1;
        script.push_back(ac);
      }
    }
  }
  return script;
}

// libjpeg's progression of the default fixture, in colour and in grayscale.
std::array<Fixture, 2> ProgressiveColourAndGray() {
  Fixture colour;
  colour.progressive = true;
  Fixture gray = colour;
  gray.components = 1;
  gray.in_space = JCS_GRAYSCALE;
  return {colour, gray};
}

TEST(Jpeg, ValidProgressionsUpToTheScanLimitDecodeAsLibjpegDoes) {
  for (Fixture f : ProgressiveColourAndGray()) {
    SCOPED_TRACE(f.components == 1 ? "grayscale" : "colour");
    f.scans = LongProgression(f.components, 500);
    const Bytes many = MakeJpeg(f);
    ASSERT_EQ(ScansOf(many).size(), 500u);
    EXPECT_EQ(PixelsOf(DecodeJpeg(many)), ReferenceDecode(many));
    EXPECT_EQ(DecodeJpeg(many, 8).Width(), f.width);
    f.scans = LongProgression(f.components, 501);
    const Bytes too_many = MakeJpeg(f);
    for (const int depth : {32, 8}) {
      EXPECT_EQ(CodeOf([&] { DecodeJpeg(too_many, depth); }), JERR_BAD_PROGRESSION);
    }
  }
}

// Scans repeated over coefficients already decoded in full: a file that does it once opens as
// libjpeg decodes it; once the repetitions add up to more than another decode of the
// whole picture, the file is refused, long before the scan limit, whichever scan is repeated.
TEST(Jpeg, RepeatedScansAreRefusedOnceTheyCostAnotherWholeDecode) {
  const auto [colour, gray] = ProgressiveColourAndGray();
  // One scan per component, of whole blocks.
  Fixture sequential;
  for (int c = 0; c < 3; ++c) {
    jpeg_scan_info scan{};
    scan.comps_in_scan = 1;
    scan.component_index[0] = c;
    scan.Se = DCTSIZE2 - 1;
    sequential.scans.push_back(scan);
  }
  // libjpeg decodes whole blocks in a sequential scan, whatever band its header names.
  Bytes dc_named = MakeJpeg(sequential);
  const Segment last = ScansOf(dc_named).back();
  dc_named[last.end - 2] = 0;  // Se, after Ns, the component and Ss
  struct Case {
    const char* name;
    Bytes file;
    std::optional<std::size_t> repeated;
  };
  const Case cases[] = {
      {"progressive, its last refinement of the AC terms", MakeJpeg(colour), {}},
      {"progressive, its first scan of AC terms 1 to 5", MakeJpeg(colour), 1},
      {"progressive, its first scan of the DC terms", MakeJpeg(colour), 0},
      {"grayscale progressive, its last scan", MakeJpeg(gray), {}},
      {"sequential, the scan of its last component", MakeJpeg(sequential), {}},
      {"sequential, its last scan naming the DC term alone", dc_named, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t own = ScansOf(c.file).size();
    const Bytes once = WithScans(c.file, own + 1, c.repeated);
    EXPECT_EQ(PixelsOf(DecodeJpeg(once)), ReferenceDecode(once));
    for (const std::size_t scans : {own + 100, std::size_t{20000}}) {
      SCOPED_TRACE(scans);
      const Bytes flood = WithScans(c.file, scans, c.repeated);
      EXPECT_EQ(CodeOf([&] { DecodeJpeg(flood); }), JERR_BAD_PROGRESSION);
      EXPECT_EQ(CodeOf([&] { DecodeJpeg(flood, 8); }), JERR_BAD_PROGRESSION);
    }
  }
  // The fuzzer's regression inputs of this kind stay refused.
  const fs::path regressions = fs::path(TALLYSPOT_TEST_DATA).parent_path().parent_path() / "fuzz" /
                               "regressions" / "fuzz_jpeg";
  for (const char* name : {"progressive_many_scans.jpg", "progressive_repeated_refinement.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CodeOf([&] { DecodeJpeg(ReadFile(regressions / name)); }), JERR_BAD_PROGRESSION);
  }
}

// ---- Reduced scale ----

TEST(Jpeg, AReducedDecodeTakesTheSmallestEighthThatCoversTheFittedPicture) {
  Fixture colour;
  colour.width = 600;
  colour.height = 400;
  Fixture gray = colour;
  gray.components = 1;
  gray.in_space = JCS_GRAYSCALE;
  Fixture progressive = colour;
  progressive.progressive = true;
  struct Case {
    Extent bound;
    unsigned int eighths;
    Extent size;
  };
  const Case cases[] = {
      {{48, 48}, 1, {75, 50}},       {{200, 200}, 3, {225, 150}}, {{480, 480}, 7, {525, 350}},
      {{1000, 1000}, 8, {600, 400}}, {{600, 1}, 1, {75, 50}},
  };
  for (const auto& [name, fixture] : {std::pair{"colour", colour}, std::pair{"gray", gray},
                                      std::pair{"progressive", progressive}}) {
    const Bytes bytes = MakeJpeg(fixture);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " in " + std::to_string(c.bound.width) + "x" +
                   std::to_string(c.bound.height));
      const ReducedPicture reduced = DecodeJpegReduced(bytes, c.bound);
      EXPECT_EQ(reduced.full, (Extent{600, 400}));
      EXPECT_EQ((Extent{reduced.image.Width(), reduced.image.Height()}), c.size);
      EXPECT_EQ(PixelsOf(reduced.image), ReferenceDecode(bytes, 32, JPEG_MAX_DIMENSION, c.eighths));
    }
  }
}

TEST(Jpeg, AReducedDecodeKeepsEveryLimitOfTheFullOne) {
  Fixture progressive;
  progressive.width = 160;
  progressive.height = 120;
  progressive.progressive = true;
  const Bytes ordinary = MakeJpeg(progressive);
  const Extent bound{20, 20};
  EXPECT_EQ(CodeOf([&] { DecodeJpegReduced(WithScans(ordinary, 50), bound); }),
            JERR_BAD_PROGRESSION);
  Fixture too_many = progressive;
  too_many.scans = LongProgression(3, 501);
  EXPECT_EQ(CodeOf([&] { DecodeJpegReduced(MakeJpeg(too_many), bound); }), JERR_BAD_PROGRESSION);
  EXPECT_EQ(CodeOf([&] { DecodeJpegReduced({}, bound); }), JERR_INPUT_EMPTY);
  EXPECT_EQ(CodeOf([&] { DecodeJpegReduced(Bytes{'B', 'M', 0, 0}, bound); }), JERR_NO_SOI);
  Fixture cmyk;
  cmyk.components = 4;
  cmyk.in_space = JCS_CMYK;
  cmyk.sample = [](int x, int y, int c) { return static_cast<std::uint8_t>(x + y + c); };
  EXPECT_EQ(CodeOf([&] { DecodeJpegReduced(MakeJpeg(cmyk), bound); }), JERR_CONVERSION_NOTIMPL);
  {
    // The limit is on the picture in the file, not on the small raster the preview needs: a
    // picture the program could not open does not show either.
    const RasterLimit limit(160 * 120 * sizeof(Pixel) - 1);
    EXPECT_THROW(DecodeJpegReduced(ordinary, bound), EOutOfMemory);
  }
  EXPECT_EQ(DecodeJpegReduced(ordinary, bound).image.Width(), 20);
}

TEST(Jpeg, AReducedDecodeOfAFileCutShortMatchesLibjpegAtThatScale) {
  // The rows past the data are filled rather than decoded, at the reduced scale's own rows per
  // block.
  const Bytes whole = EncodeJpeg(SmoothPicture(320, 1600));
  const std::size_t start = ScansOf(whole).at(0).end;
  const Bytes cut(whole.begin(),
                  whole.begin() + static_cast<std::ptrdiff_t>(start + (whole.size() - start) / 3));
  for (const auto& [bound, eighths] : {std::pair{Extent{40, 200}, 1u}, {Extent{80, 400}, 2u}}) {
    SCOPED_TRACE(eighths);
    const ReducedPicture reduced = DecodeJpegReduced(cut, bound);
    EXPECT_EQ(PixelsOf(reduced.image), ReferenceDecode(cut, 32, JPEG_MAX_DIMENSION, eighths));
  }
}

// ---- Files ----

class JpegFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tallyspot-jpeg-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

TEST_F(JpegFiles, SaveAndLoad) {
  const RasterImage original = SmoothPicture(50, 30);
  const std::string path = Path("picture.jpg");
  SaveJpegFile(original, path);
  EXPECT_EQ(ReadFile(path), EncodeJpeg(original));
  const RasterImage loaded = LoadJpegFile(path);
  EXPECT_EQ(loaded.Width(), 50);
  EXPECT_EQ(loaded.Height(), 30);
  EXPECT_LT(CompareColors(original, loaded).mean, 2.0);
  EXPECT_EQ(LoadJpegFile(path, 8).Depth(), 8);
}

// A file is decoded while it is read, a piece at a time; whatever falls on the edge of a piece
// (a long segment skipped, the data running out), it must open exactly as its bytes decode in
// memory, down to the error it raises.
TEST_F(JpegFiles, AFileOpensExactlyAsItsBytesDecode) {
  Fixture noisy;
  noisy.width = 640;
  noisy.height = 480;
  noisy.sample = [](int x, int y, int c) {
    return static_cast<std::uint8_t>(
        (static_cast<std::uint32_t>(x * 7919 + y * 104729 + c * 31) * 2654435761u) >> 24);
  };
  const Bytes big = MakeJpeg(noisy);
  ASSERT_GT(big.size(), 3u * 65536u);
  Fixture progressive = noisy;
  progressive.progressive = true;
  // Two segments we do not use, each longer than a piece, which libjpeg skips.
  const Bytes plain = EncodeJpeg(SmoothPicture(40, 24));
  Bytes long_segments(plain.begin(), plain.begin() + 2);
  for (const std::uint8_t marker : {0xE1, 0xFE}) {
    long_segments.insert(long_segments.end(), {0xFF, marker, 0xFF, 0xFF});
    for (std::size_t i = 2; i < 65535; ++i) long_segments.push_back(static_cast<std::uint8_t>(i));
  }
  long_segments.insert(long_segments.end(), plain.begin() + 2, plain.end());
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"several pieces", big},
      {"progressive", MakeJpeg(progressive)},
      {"long segments skipped", long_segments},
      {"cut in its data", Bytes(big.begin(), big.begin() + 150001)},
      {"cut in its header", Bytes(big.begin(), big.begin() + 20)},
      {"empty", {}},
      {"foreign", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}},
  };
  // The error code, or 0 and the pixels.
  const auto outcome = [](const std::function<RasterImage()>& open) {
    std::vector<Pixel> pixels;
    const int code = CodeOf([&] { pixels = PixelsOf(open()); });
    return std::make_pair(code, pixels);
  };
  const std::string path = Path("picture.jpg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.bytes);
    for (const int depth : {32, 8}) {
      SCOPED_TRACE(depth);
      EXPECT_EQ(outcome([&] { return LoadJpegFile(path, depth); }),
                outcome([&] { return DecodeJpeg(c.bytes, depth); }));
    }
  }
}

TEST_F(JpegFiles, AnEmptyRasterGivesAnEmptyFile) {
  const std::string path = Path("empty.jpg");
  WriteFile(path, {1, 2, 3});
  SaveJpegFile(RasterImage(), path);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  SaveJpegFile(RasterImage(0, 10, 24), path);
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(JpegFiles, AFailedEncodingLeavesTheOldFile) {
  const std::string path = Path("old.jpg");
  const Bytes old = EncodeJpeg(SmoothPicture(8, 8));
  WriteFile(path, old);
  // Wider than any JPEG can be.
  EXPECT_EQ(CodeOf([&] { SaveJpegFile(RasterImage(65501, 1, 24), path); }), JERR_IMAGE_TOO_BIG);
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), {}), 1);
}

TEST_F(JpegFiles, FileErrorsNameThePath) {
  const std::string missing = Path("missing.jpg");
  try {
    LoadJpegFile(missing);
    ADD_FAILURE() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.what(), "Cannot open file " + missing);
  }
  const std::string unwritable = Path("no/such/folder/out.jpg");
  try {
    SaveJpegFile(SmoothPicture(4, 4), unwritable);
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.what(), "Cannot create file " + unwritable);
  }
}

TEST_F(JpegFiles, OtherPicturesNamedLikeJpegsFailWithTheMissingStartCode) {
  const std::string path = Path("photo.jpg");
  WriteFile(path, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
  EXPECT_EQ(CodeOf([&] { LoadJpegFile(path); }), JERR_NO_SOI);
  const std::string empty = Path("empty.jpeg");
  WriteFile(empty, {});
  EXPECT_EQ(CodeOf([&] { LoadJpegFile(empty); }), JERR_INPUT_EMPTY);
}

// ---- The fuzzer's files ----

// The fuzzer's seeds must open; the inputs it once failed on (kept as regression files) must
// open or fail with a JPEG or out-of-memory error, under the same raster limit as the fuzzer.
TEST(Jpeg, FuzzSeedsAndRegressionFilesDecodeOrFailCleanly) {
  const fs::path fuzz = fs::path(TALLYSPOT_TEST_DATA).parent_path().parent_path() / "fuzz";
  const RasterLimit limit(std::size_t{4} << 20);
  int seeds = 0;
  for (const auto& entry : fs::directory_iterator(fuzz / "corpus" / "fuzz_jpeg")) {
    SCOPED_TRACE(entry.path().string());
    for (const int depth : {32, 8}) {
      const RasterImage image = DecodeJpeg(ReadFile(entry.path()), depth);
      EXPECT_GT(image.Width(), 0);
    }
    ++seeds;
  }
  EXPECT_GT(seeds, 0) << "no seed files found under " << fuzz;
  const fs::path regressions = fuzz / "regressions" / "fuzz_jpeg";
  if (!fs::exists(regressions)) return;
  for (const auto& entry : fs::directory_iterator(regressions)) {
    SCOPED_TRACE(entry.path().string());
    for (const int depth : {32, 8}) {
      try {
        const RasterImage image = DecodeJpeg(ReadFile(entry.path()), depth);
        EXPECT_TRUE(image.Depth() == 24 || image.Depth() == 8);
      } catch (const EJPEG&) {
      } catch (const EOutOfMemory&) {
      }
    }
  }
}

}  // namespace
}  // namespace tallyspot

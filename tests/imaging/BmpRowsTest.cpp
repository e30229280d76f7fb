// The BMP reader's row converters against plain per-pixel reference code, at every row length
// around the widths their vectorised loops work in, so the wide body and the tail both count.
#include "imaging/BmpRows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "imaging/RasterImage.h"

namespace tallyspot {
namespace {

// Runs BMP row converters over random bytes and checks each output pixel against slow formulas
// that read one pixel at a time. A table of cases pairs each converter with its formula, and one
// loop drives them all. A second test feeds mask-driven conversion every value of a narrow channel
// and compares it with Widened, which also serves the 16-bit formulas. Expected colours are thus
// computed apart from the code under test.
constexpr Pixel kCanary = 0x5A5A5A5Au;

// Widening of a channel value v of `bits` bits (at most 8) to 0..255.
std::uint32_t Widened(std::uint32_t v, int bits) {
  const std::uint32_t top = (1u << bits) - 1;
  // Adding half the divisor rounds to nearest: with 5 bits top is 31, so 16 gives (4080 + 15) / 31
  // = 132, where truncation would give 131. Zero bits would divide by zero.
  return (v * 255 + top / 2) / top;
}

struct RowCase {
  const char* name;
  int bits_per_pixel;
  // The last argument counts pixels, not bytes. Converters that also need colours, a depth or
  // masks are wrapped in lambdas to fit this shape.
  std::function<void(const std::uint8_t*, Pixel*, std::int32_t)> convert;
  std::function<Pixel(const std::uint8_t* row, std::int32_t x)> reference;
};

std::array<Pixel, 256> Colors() {
  std::array<Pixel, 256> colors{};
  // Red equals the index, so no two entries share a colour and a wrongly decoded index shows as a
  // mismatch.
  for (std::uint32_t k = 0; k < 256; ++k) colors[k] = MakePixel(k, 255 - k, k ^ 0x5A);
  return colors;
}

TEST(BmpRows, EveryConverterMatchesItsReferenceAtEveryLength) {
  const std::array<Pixel, 256> colors = Colors();
  const ChannelMasks rgb565(0xF800, 0x07E0, 0x001F);
  const ChannelMasks rgb555(0x7C00, 0x03E0, 0x001F);
  const ChannelMasks ten_bit(0x3FF00000, 0x000FFC00, 0x000003FF);
  const auto le16 = [](const std::uint8_t* p) { return std::uint32_t{p[0]} | (p[1] << 8); };
  const auto le32 = [](const std::uint8_t* p) {
    // Each byte is widened before shifting, because a byte promoted to int could be shifted into
    // the sign bit by 24.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
  };
  const RowCase cases[] = {
      {"24-bit", 24, ConvertRow24,
       [](const std::uint8_t* r, std::int32_t x) {
         return MakePixel(r[3 * x + 2], r[3 * x + 1], r[3 * x]);
       }},
      {"32-bit", 32, ConvertRow32,
       [](const std::uint8_t* r, std::int32_t x) {
         return MakePixel(r[4 * x + 2], r[4 * x + 1], r[4 * x]);
       }},
      {"8-bit indexed", 8,
       [&](const std::uint8_t* s, Pixel* d, std::int32_t n) {
         ConvertRowIndexed(s, d, n, 8, colors);
       },
       [&](const std::uint8_t* r, std::int32_t x) { return colors[r[x]]; }},
      {"4-bit indexed", 4,
       [&](const std::uint8_t* s, Pixel* d, std::int32_t n) {
         ConvertRowIndexed(s, d, n, 4, colors);
       },
       [&](const std::uint8_t* r, std::int32_t x) {
         // Even pixels sit in the high nibble: byte 0x3A holds index 3, then 10.
         return colors[x % 2 == 0 ? r[x / 2] >> 4 : r[x / 2] & 15];
       }},
      {"1-bit indexed", 1,
       [&](const std::uint8_t* s, Pixel* d, std::int32_t n) {
         ConvertRowIndexed(s, d, n, 1, colors);
       },
       [&](const std::uint8_t* r, std::int32_t x) {
         // The leftmost pixel is the top bit, so pixel 10 is bit 5 of byte 1.
         return colors[(r[x / 8] >> (7 - x % 8)) & 1];
       }},
      {"16-bit 5-6-5", 16,
       [&](const std::uint8_t* s, Pixel* d, std::int32_t n) { rgb565.ConvertRow(s, d, n, 2); },
       [&](const std::uint8_t* r, std::int32_t x) {
         const std::uint32_t v = le16(r + 2 * x);
         return MakePixel(Widened(v >> 11, 5), Widened((v >> 5) & 63, 6), Widened(v & 31, 5));
       }},
      {"16-bit 5-5-5", 16,
       [&](const std::uint8_t* s, Pixel* d, std::int32_t n) { rgb555.ConvertRow(s, d, n, 2); },
       [&](const std::uint8_t* r, std::int32_t x) {
         const std::uint32_t v = le16(r + 2 * x);
         return MakePixel(Widened((v >> 10) & 31, 5), Widened((v >> 5) & 31, 5),
                          Widened(v & 31, 5));
       }},
      {"32-bit, 10-bit fields", 32,
       [&](const std::uint8_t* s, Pixel* d, std::int32_t n) { ten_bit.ConvertRow(s, d, n, 4); },
       [&](const std::uint8_t* r, std::int32_t x) {
         const std::uint32_t v = le32(r + 4 * x);
         // Each shift is the field's lowest bit plus 2, which keeps the top eight of ten bits; 515
         // becomes 128, cut rather than rounded.
         return MakePixel((v >> 22) & 255, (v >> 12) & 255, (v >> 2) & 255);
       }},
  };
  std::mt19937 random(7);
  for (const RowCase& c : cases) {
    for (std::int32_t n = 0; n <= 80; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " pixels");
      // Exactly the bytes of n pixels, so a converter reading past them shows under ASan.
      std::vector<std::uint8_t> row((static_cast<std::size_t>(n) * c.bits_per_pixel + 7) / 8);
      // Bits that carry no colour are random too, such as the fourth byte of a 32-bit pixel or the
      // top bit of 5-5-5, so a converter that lets them through fails.
      for (auto& b : row) b = static_cast<std::uint8_t>(random());
      // The extra slot holds the canary, and at n = 0 it is the whole buffer.
      std::vector<Pixel> out(static_cast<std::size_t>(n) + 1, kCanary);
      c.convert(row.data(), out.data(), n);
      for (std::int32_t x = 0; x < n; ++x) {
        ASSERT_EQ(out[x], c.reference(row.data(), x)) << "pixel " << x;
      }
      EXPECT_EQ(out[n], kCanary) << "written past the row";
    }
  }
}

// Every channel width from 1 to 8 bits, at two positions, for every value it can hold: the
// widened value is (v * 255 + top / 2) / top exactly.
TEST(BmpRows, MaskedChannelsWidenExactly) {
  for (int bits = 1; bits <= 8; ++bits) {
    for (int shift : {0, 5}) {
      SCOPED_TRACE(std::to_string(bits) + " bits from bit " + std::to_string(shift));
      const std::uint32_t top = (1u << bits) - 1;
      // Red moves between bit 0 and bit 5 while blue stays at bit 16; even 8 bits from bit 5 end
      // at bit 12, so the fields never overlap.
      const ChannelMasks masks(top << shift, 0, top << 16);
      std::vector<std::uint8_t> row;
      for (std::uint32_t v = 0; v <= top; ++v) {
        // Blue counts down while red counts up, and as top is odd they differ in every pixel,
        // which exposes swapped channels. With 3 bits at shift 5, v = 1 gives 0x60020.
        const std::uint32_t word = (v << shift) | ((top - v) << 16);
        for (int k = 0; k < 4; ++k) row.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
      }
      std::vector<Pixel> out(top + 1);
      masks.ConvertRow(row.data(), out.data(), static_cast<std::int32_t>(top + 1), 4);
      for (std::uint32_t v = 0; v <= top; ++v) {
        ASSERT_EQ(RedOf(out[v]), Widened(v, bits)) << "value " << v;
        // An empty mask has to yield 0, although its channel has no bits to scale by.
        ASSERT_EQ(GreenOf(out[v]), 0) << "value " << v;
        ASSERT_EQ(BlueOf(out[v]), Widened(top - v, bits)) << "value " << v;
      }
    }
  }
}

}  // namespace
}  // namespace tallyspot

#include "imaging/BmpRows.h"

#include <bit>
#include <cstring>

namespace tallyspot {

namespace {

// The bits every stored pixel carries besides its colour: those of black, whose colour bits are
// all 0. Converters put them in through this one name.
constexpr Pixel kPixelBase = MakePixel(0, 0, 0);

// On x86-64 the loops are built twice, for the baseline instruction set and for AVX2, and the
// one the processor runs is picked at the first call: the baseline lacks the shuffles and
// variable shifts that the 24-bit and masked loops need to vectorise well. The choice is made
// here rather than by the loader (g++'s target_clones), which only ELF systems offer. Sanitizer
// builds keep one version.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    !defined(__SANITIZE_ADDRESS__)
#define TALLYSPOT_VECTOR_BODY [[gnu::always_inline]] inline
// Defines name(params) to run name##Body(args), compiled for AVX2 where the processor has it.
#define TALLYSPOT_VECTOR_VERSIONS(name, params, args)                                         \
  [[gnu::target("avx2")]] static void name##Avx2 params {                                     \
    name##Body args;                                                                          \
  }                                                                                           \
  static void name##Baseline params {                                                         \
    name##Body args;                                                                          \
  }                                                                                           \
  void name params {                                                                          \
    static const auto version = __builtin_cpu_supports("avx2") ? name##Avx2 : name##Baseline; \
    version args;                                                                             \
  }
#else
#define TALLYSPOT_VECTOR_BODY inline
#define TALLYSPOT_VECTOR_VERSIONS(name, params, args) \
  void name params {                                  \
    name##Body args;                                  \
  }
#endif

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// Four pixels from three 32-bit words at a time. With AVX2 the compiler vectorises this form to
// about twice the speed it gets from a loop over single pixels, whose three-byte steps need
// shuffles it finds less well, and five times that of a scalar loop.
TALLYSPOT_VECTOR_BODY
void ConvertRow24Body(const std::uint8_t* __restrict src, Pixel* __restrict dst, std::int32_t n) {
  std::int32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    const std::uint8_t* s = src + 3 * x;
    const std::uint32_t w0 = Load32(s), w1 = Load32(s + 4), w2 = Load32(s + 8);
    dst[x] = kPixelBase | (w0 & 0xFFFFFFu);
    dst[x + 1] = kPixelBase | (w0 >> 24) | ((w1 << 8) & 0xFFFF00u);
    dst[x + 2] = kPixelBase | (w1 >> 16) | ((w2 << 16) & 0xFF0000u);
    dst[x + 3] = kPixelBase | (w2 >> 8);
  }
  for (; x < n; ++x) {
    dst[x] = kPixelBase | (std::uint32_t{src[3 * x + 2]} << 16) |
             (std::uint32_t{src[3 * x + 1]} << 8) | src[3 * x];
  }
}

TALLYSPOT_VECTOR_BODY
void ConvertRow32Body(const std::uint8_t* __restrict src, Pixel* __restrict dst, std::int32_t n) {
  for (std::int32_t x = 0; x < n; ++x) dst[x] = kPixelBase | (Load32(src + 4 * x) & 0xFFFFFFu);
}

TALLYSPOT_VECTOR_BODY
void ConvertRowIndexedBody(const std::uint8_t* __restrict src, Pixel* __restrict dst,
                           std::int32_t n, int bits, const std::array<Pixel, 256>& colors) {
  const Pixel* table = colors.data();
  switch (bits) {
    case 1:
      for (std::int32_t x = 0; x < n; ++x) dst[x] = table[(src[x >> 3] >> (7 - (x & 7))) & 1];
      break;
    case 4:
      for (std::int32_t x = 0; x < n; ++x) dst[x] = table[(src[x >> 1] >> (4 - 4 * (x & 1))) & 15];
      break;
    default:
      for (std::int32_t x = 0; x < n; ++x) dst[x] = table[src[x]];
      break;
  }
}

}  // namespace

TALLYSPOT_VECTOR_VERSIONS(ConvertRow24, (const std::uint8_t* src, Pixel* dst, std::int32_t n),
                          (src, dst, n))
TALLYSPOT_VECTOR_VERSIONS(ConvertRow32, (const std::uint8_t* src, Pixel* dst, std::int32_t n),
                          (src, dst, n))
TALLYSPOT_VECTOR_VERSIONS(ConvertRowIndexed,
                          (const std::uint8_t* src, Pixel* dst, std::int32_t n, int bits,
                           const std::array<Pixel, 256>& colors),
                          (src, dst, n, bits, colors))

namespace {

ChannelMasks::Channel ChannelOf(std::uint32_t mask) {
  ChannelMasks::Channel c;
  if (mask == 0) return c;
  c.mask = mask;
  c.shift = std::countr_zero(mask);
  int bits = std::bit_width(mask) - c.shift;
  if (bits > 8) {
    c.shift += bits - 8;
    bits = 8;
  }
  c.top = (1u << bits) - 1;
  return c;
}

// The channel's value v (at most top) widened to (v * 255 + top / 2) / top. The division is
// done as a multiplication by 1 / top in single precision, which vectorises where an integer
// division by a number known only at run time does not. It is exact: the quotient is at most
// 255.5, so the rounding errors stay below 5e-5, while a quotient that is not whole lies at
// least 1 / top >= 1 / 255 below the next whole number; the added 1 / 512 lifts a whole
// quotient computed a little low back over it and cannot carry any other to the next one.
struct Widening {
  std::uint32_t mask;
  std::uint32_t shift;
  std::uint32_t half;
  float inverse;
};

Widening WideningOf(const ChannelMasks::Channel& c) {
  if (c.top == 0) return {0, 0, 0, 0.0f};
  return {c.mask, static_cast<std::uint32_t>(c.shift), c.top / 2, 1.0f / static_cast<float>(c.top)};
}

inline std::uint32_t Widen(std::uint32_t v, const Widening& w) {
  const std::uint32_t value = (v & w.mask) >> w.shift;
  const auto scaled = static_cast<float>(static_cast<std::int32_t>(value * 255 + w.half));
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled * w.inverse + 0x1p-9f));
}

TALLYSPOT_VECTOR_BODY
void ConvertMasked16Body(const std::uint8_t* __restrict src, Pixel* __restrict dst, std::int32_t n,
                         Widening r, Widening g, Widening b) {
  for (std::int32_t x = 0; x < n; ++x) {
    const std::uint32_t v = std::uint32_t{src[2 * x]} | (std::uint32_t{src[2 * x + 1]} << 8);
    dst[x] = kPixelBase | (Widen(v, r) << 16) | (Widen(v, g) << 8) | Widen(v, b);
  }
}

TALLYSPOT_VECTOR_BODY
void ConvertMasked32Body(const std::uint8_t* __restrict src, Pixel* __restrict dst, std::int32_t n,
                         Widening r, Widening g, Widening b) {
  for (std::int32_t x = 0; x < n; ++x) {
    const std::uint32_t v = Load32(src + 4 * x);
    dst[x] = kPixelBase | (Widen(v, r) << 16) | (Widen(v, g) << 8) | Widen(v, b);
  }
}

TALLYSPOT_VECTOR_VERSIONS(ConvertMasked16,
                          (const std::uint8_t* src, Pixel* dst, std::int32_t n, Widening r,
                           Widening g, Widening b),
                          (src, dst, n, r, g, b))
TALLYSPOT_VECTOR_VERSIONS(ConvertMasked32,
                          (const std::uint8_t* src, Pixel* dst, std::int32_t n, Widening r,
                           Widening g, Widening b),
                          (src, dst, n, r, g, b))

}  // namespace

ChannelMasks::ChannelMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
    : channels_{ChannelOf(red), ChannelOf(green), ChannelOf(blue)} {}

void ChannelMasks::ConvertRow(const std::uint8_t* src, Pixel* dst, std::int32_t n,
                              int bytes_per_pixel) const {
  const Widening r = WideningOf(channels_[0]);
  const Widening g = WideningOf(channels_[1]);
  const Widening b = WideningOf(channels_[2]);
  if (bytes_per_pixel == 2) {
    ConvertMasked16(src, dst, n, r, g, b);
  } else {
    ConvertMasked32(src, dst, n, r, g, b);
  }
}

}  // namespace tallyspot

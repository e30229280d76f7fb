// One row of a BMP file's uncompressed pixel bytes turned into raster pixels. These are the hot
// loops of opening a picture, written so that the compiler vectorises them; each converts the
// first n pixels of a row, whose bytes the caller guarantees are there.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/RasterImage.h"

namespace tallyspot {

// Blue, green, red bytes.
void ConvertRow24(const std::uint8_t* src, Pixel* dst, std::int32_t n);
// Blue, green, red and a byte that is ignored.
void ConvertRow32(const std::uint8_t* src, Pixel* dst, std::int32_t n);
// Indices into colors, packed from the high bits of each byte; bits is 1, 4 or 8.
void ConvertRowIndexed(const std::uint8_t* src, Pixel* dst, std::int32_t n, int bits,
                       const std::array<Pixel, 256>& colors);

// A 16- or 32-bit pixel's red, green and blue picked out by masks and widened to 8 bits each.
// Widening scales a channel's full range onto 0..255 with rounding, so 5-bit 31 and 6-bit 63
// both give 255 and 0 stays 0; channels wider than 8 bits keep their top 8 bits. A mask with a
// gap is taken as spanning from its lowest to its highest bit; a zero mask reads as 0.
class ChannelMasks {
 public:
  ChannelMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue);
  // Pixels of bytes_per_pixel (2 or 4) little-endian bytes.
  void ConvertRow(const std::uint8_t* src, Pixel* dst, std::int32_t n, int bytes_per_pixel) const;

  struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    // 2^bits - 1 for the at most 8 bits kept; 0 for a missing channel.
    std::uint32_t top = 0;
  };

 private:
  std::array<Channel, 3> channels_;
};

}  // namespace tallyspot

// Builds tiny BMP files field by field, so a test can state exactly which bytes a reader meets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "imaging/RasterImage.h"

namespace tallyspot::testing {

inline void Append16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Append16(out, v & 0xFFFF);
  Append16(out, v >> 16);
}

// 0xRRGGBB as the stored form of a pixel.
constexpr Pixel Rgb(std::uint32_t rgb) {
  return rgb;
}

struct BmpFile {
  std::uint32_t header_size = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t planes = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t image_size = 0;
  std::int32_t x_pels_per_meter = 0;
  std::int32_t y_pels_per_meter = 0;
  std::uint32_t colors_used = 0;
  std::uint32_t important_colors = 0;
  // Red, green and blue masks: inside a header of 52 bytes or more, else right after it.
  std::vector<std::uint32_t> masks;
  // Colour table as 0xRRGGBB; 3-byte entries under a core header, 4-byte ones otherwise.
  std::vector<std::uint32_t> table;
  std::vector<std::uint8_t> pixels;
  // Bytes of no meaning between the colour table and the pixels, which the honest bfOffBits
  // steps over.
  std::uint32_t gap = 0;
  // bfOffBits as written, in place of the honest one.
  std::optional<std::uint32_t> off_bits;

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> header;
    Append32(header, header_size);
    if (header_size == 12) {
      Append16(header, static_cast<std::uint32_t>(width));
      Append16(header, static_cast<std::uint32_t>(height));
      Append16(header, planes);
      Append16(header, bits);
    } else {
      Append32(header, static_cast<std::uint32_t>(width));
      Append32(header, static_cast<std::uint32_t>(height));
      Append16(header, planes);
      Append16(header, bits);
      Append32(header, compression);
      Append32(header, image_size);
      Append32(header, static_cast<std::uint32_t>(x_pels_per_meter));
      Append32(header, static_cast<std::uint32_t>(y_pels_per_meter));
      Append32(header, colors_used);
      Append32(header, important_colors);
      if (header_size >= 52) {
        for (std::uint32_t m : masks) Append32(header, m);
      }
      header.resize(header_size, 0);
      if (header_size < 52) {
        for (std::uint32_t m : masks) Append32(header, m);
      }
    }
    for (std::uint32_t c : table) {
      header.push_back(static_cast<std::uint8_t>(c));
      header.push_back(static_cast<std::uint8_t>(c >> 8));
      header.push_back(static_cast<std::uint8_t>(c >> 16));
      if (header_size != 12) header.push_back(0);
    }
    header.insert(header.end(), gap, 0xA5);
    std::vector<std::uint8_t> out{'B', 'M'};
    const auto honest_off_bits = static_cast<std::uint32_t>(14 + header.size());
    Append32(out, honest_off_bits + static_cast<std::uint32_t>(pixels.size()));
    Append32(out, 0);
    Append32(out, off_bits.value_or(honest_off_bits));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
  }
};

// Uncompressed rows as they stand in the file, each padded to a multiple of 4 bytes. Values are
// indices for 1, 4 and 8 bits, else the pixel's little-endian word (0xRRGGBB for 24 bits).
inline std::vector<std::uint8_t> Rows(int bits,
                                      std::initializer_list<std::vector<std::uint32_t>> rows) {
  std::vector<std::uint8_t> out;
  for (const auto& row : rows) {
    const std::size_t start = out.size();
    if (bits < 8) {
      std::uint32_t acc = 0;
      int used = 0;
      for (std::uint32_t v : row) {
        acc = (acc << bits) | v;
        used += bits;
        if (used == 8) {
          out.push_back(static_cast<std::uint8_t>(acc));
          acc = 0;
          used = 0;
        }
      }
      if (used > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - used)));
    } else {
      for (std::uint32_t v : row) {
        for (int k = 0; k < bits / 8; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
      }
    }
    while ((out.size() - start) % 4 != 0) out.push_back(0);
  }
  return out;
}

}  // namespace tallyspot::testing

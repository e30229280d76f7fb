// A picture in memory: its pixels once, as rows of 32-bit 0x00RRGGBB words (the layout of a
// QImage of Format_RGB32, whose top byte is unused), plus what the picture came with (depth,
// palette and the BMP header fields that writing keeps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/PixelStore.h"
#include "model/MarkerModel.h"

namespace tallyspot {

// One pixel as stored: 0x00RRGGBB. The top byte is always 0, so black is the zero word and
// memory that nothing has written reads as black; every pixel of a raster keeps that form, so
// rasters compare word for word.
using Pixel = std::uint32_t;

constexpr Pixel MakePixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}
constexpr std::uint8_t RedOf(Pixel p) {
  return static_cast<std::uint8_t>(p >> 16);
}
constexpr std::uint8_t GreenOf(Pixel p) {
  return static_cast<std::uint8_t>(p >> 8);
}
constexpr std::uint8_t BlueOf(Pixel p) {
  return static_cast<std::uint8_t>(p);
}

// Between the stored form and a colour value 0x00BBGGRR.
constexpr Pixel PixelOfColor(ColorValue c) {
  return MakePixel(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                   static_cast<std::uint8_t>(c >> 16));
}
constexpr ColorValue ColorOfPixel(Pixel p) {
  return ColorValue{RedOf(p)} | (ColorValue{GreenOf(p)} << 8) | (ColorValue{BlueOf(p)} << 16);
}

inline constexpr Pixel kBlack = 0;
// The byte above the colour as a QImage of Format_RGB32 documents it (0xffRRGGBB). Never stored in
// a raster; the view sets it on the words it hands to the painter.
inline constexpr Pixel kOpaqueBits = 0xFF000000u;
inline constexpr Pixel kWhite = 0x00FFFFFFu;

struct PaletteEntry {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const PaletteEntry&) const = default;
};

class RasterImage {
 public:
  // An empty raster of depth 24.
  RasterImage() = default;
  // A raster of the given size with every pixel set to fill. A fill of 0 writes nothing: the
  // pixel store starts as zeros, so pages nobody draws into cost no memory. Throws EOutOfMemory
  // when the raster would pass the size limit (see MaxRasterBytes) or memory runs out; a
  // negative size is a programming error and gives an empty raster.
  RasterImage(std::int32_t width, std::int32_t height, int depth, Pixel fill = kBlack);

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Bits per pixel: 1, 4, 8, 16, 24 or 32. Decides how the raster is written as BMP; it never
  // changes how a pixel reads.
  int Depth() const { return depth_; }
  void SetDepth(int depth) { depth_ = depth; }

  Pixel* Row(std::int32_t y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
  const Pixel* Row(std::int32_t y) const {
    return pixels_.data() + static_cast<std::size_t>(y) * width_;
  }
  Pixel* Data() { return pixels_.data(); }
  const Pixel* Data() const { return pixels_.data(); }
  // The pixels live in a file on disk, for want of memory: pages are then worth writing only
  // by the work that fills them.
  bool OnDisk() const { return pixels_.OnDisk(); }
  // Bytes from one row to the next.
  std::size_t BytesPerLine() const { return static_cast<std::size_t>(width_) * sizeof(Pixel); }

  // Sets every pixel of rows first to last - 1 to p; a large fill shares its pages until they
  // are drawn into. Throws EOutOfMemory when the system refuses memory, and the raster must
  // then be discarded.
  void FillRows(std::int32_t first, std::int32_t last, Pixel p);

  Pixel At(std::int32_t x, std::int32_t y) const { return Row(y)[x]; }
  void Set(std::int32_t x, std::int32_t y, Pixel p) { Row(y)[x] = p; }
  // The colour value at a picture point, kNoPixel outside the picture.
  ColorValue ColorAt(std::int32_t x, std::int32_t y) const;

  std::vector<PaletteEntry> palette;
  bool core_header = false;
  std::int32_t x_pels_per_meter = 0;
  std::int32_t y_pels_per_meter = 0;
  std::uint32_t important_colors = 0;

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  int depth_ = 24;
  PixelStore pixels_;
};

// Brings a raster to depth 24 keeping every pixel's colour; see the .cpp for what else changes.
void ConvertTo24Bit(RasterImage& image);

// The largest raster the program will make, in bytes of pixel store. Set at start from the
// machine's physical memory (half of it); tests lower it to prove that a hostile header costs
// nothing.
std::size_t MaxRasterBytes();
void SetMaxRasterBytes(std::size_t bytes);
// Throws EOutOfMemory unless a raster of this size fits the limit; overflow-safe for any input.
void CheckRasterSize(std::int64_t width, std::int64_t height);

}  // namespace tallyspot

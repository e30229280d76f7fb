#include "imaging/RasterImage.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "imaging/Errors.h"
#include "system/System.h"

namespace tallyspot {

namespace {

// Past what memory can hold, rasters live on disk (PixelStore), so what the machine has is no
// bound; this one only keeps a header's absurd claim from taking a disk's worth of room for a
// moment. 64 GiB holds the largest JPEG (65535 x 65535) four times over.
std::size_t DefaultMaxRasterBytes() {
  return static_cast<std::size_t>(std::min<std::uint64_t>(
      std::uint64_t{64} << 30, std::numeric_limits<std::size_t>::max() / 2));
}

std::size_t& MaxRasterBytesSetting() {
  static std::size_t bytes = DefaultMaxRasterBytes();
  return bytes;
}

}  // namespace

std::size_t MaxRasterBytes() {
  return MaxRasterBytesSetting();
}
void SetMaxRasterBytes(std::size_t bytes) {
  MaxRasterBytesSetting() = bytes;
}

void CheckRasterSize(std::int64_t width, std::int64_t height) {
  if (width < 0 || height < 0) throw EOutOfMemory();
  if (width == 0 || height == 0) return;
  const std::uint64_t limit_pixels = MaxRasterBytes() / sizeof(Pixel);
  // width, height < 2^63, so the division is exact enough and nothing overflows.
  if (static_cast<std::uint64_t>(width) > limit_pixels / static_cast<std::uint64_t>(height)) {
    throw EOutOfMemory();
  }
}

RasterImage::RasterImage(std::int32_t width, std::int32_t height, int depth, Pixel fill)
    : depth_(depth) {
  if (width <= 0 || height <= 0) return;
  CheckRasterSize(width, height);
  try {
    pixels_ = PixelStore(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  width_ = width;
  height_ = height;
  if (fill != kBlack) FillRows(0, height, fill);
}

void RasterImage::FillRows(std::int32_t first, std::int32_t last, Pixel p) {
  if (first >= last) return;
  try {
    pixels_.Fill(static_cast<std::size_t>(first) * width_,
                 static_cast<std::size_t>(last - first) * width_, p);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

ColorValue RasterImage::ColorAt(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kNoPixel;
  return ColorOfPixel(At(x, y));
}

// Pixels already hold their colours, so only the attributes that describe a file's form
// change: the palette and the core-header flag ride along, the resolutions and the count of
// important colours are dropped, as a newly drawn 24-bit picture would have them.
void ConvertTo24Bit(RasterImage& image) {
  if (image.Depth() == 24) return;
  image.SetDepth(24);
  image.x_pels_per_meter = 0;
  image.y_pels_per_meter = 0;
  image.important_colors = 0;
}

}  // namespace tallyspot

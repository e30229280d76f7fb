#include "imaging/RasterImage.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "imaging/Errors.h"
#include "imaging/MemoryHints.h"

namespace tallyspot {

namespace {

std::size_t DefaultMaxRasterBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::size_t{1} << 30;
  return static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(page_size);
}

std::size_t& MaxRasterBytesSetting() {
  static std::size_t bytes = DefaultMaxRasterBytes();
  return bytes;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a raster is small enough that the ordinary heap serves it best.
constexpr std::size_t kHugeStore = 4 * kHugePage;

}  // namespace

void* AllocatePixelStore(std::size_t bytes) {
  if (bytes < kHugeStore) return ::operator new(bytes);
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) throw std::bad_alloc();
  PreferHugePages(p, rounded);
  return p;
}

void FreePixelStore(void* p, std::size_t bytes) noexcept {
  if (bytes < kHugeStore) {
    ::operator delete(p);
  } else {
    std::free(p);
  }
}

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
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  width_ = width;
  height_ = height;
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

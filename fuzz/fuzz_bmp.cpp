// libFuzzer harness for the in-memory BMP decoder. Beyond "no crash" it checks what a decoded
// raster promises, and that writing it and reading it back gives the same picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "imaging/Bmp.h"
#include "imaging/Errors.h"

using namespace tallyspot;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Encoding keeps colours exactly except at depth 16, whose 5-bit channels lose the low bits.
bool SameColors(const RasterImage& a, const RasterImage& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (std::int32_t y = 0; y < a.Height(); ++y) {
    for (std::int32_t x = 0; x < a.Width(); ++x) {
      if (a.At(x, y) != b.At(x, y)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Small enough to keep every run fast; the limit check itself is still exercised.
  SetMaxRasterBytes(std::size_t{1} << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RasterImage image;
  try {
    image = DecodeBmp(std::span<const std::uint8_t>(data, size));
  } catch (const Exception&) {
    return 0;
  }
  Check(image.Width() >= 0 && image.Height() >= 0);
  Check(image.palette.size() <= 256);
  const int d = image.Depth();
  Check(d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32);
  if (image.Empty()) return 0;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    for (std::int32_t x = 0; x < image.Width(); ++x) Check((image.At(x, y) >> 24) == 0xFF);
  }

  if (static_cast<std::int64_t>(image.Width()) * image.Height() > (1 << 16)) return 0;
  const std::vector<std::uint8_t> written = EncodeBmp(image);
  const RasterImage again = DecodeBmp(written);
  Check(again.core_header == image.core_header);
  Check(again.x_pels_per_meter == image.x_pels_per_meter);
  Check(again.important_colors == image.important_colors);
  if (d != 16) Check(SameColors(image, again));
  // A written file reads back to a raster that writes the very same bytes.
  Check(EncodeBmp(again) == written);
  return 0;
}

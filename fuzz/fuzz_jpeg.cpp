// Decodes arbitrary bytes as a JPEG held in memory. Besides crashes, leaks and undefined
// behaviour it checks what every successful decode promises: a raster of depth 24 without a
// palette, or of depth 8 whose pixels all hold colours of its palette of at most 236 entries;
// and that a small result encodes and decodes again to the same size; and that a reduced decode
// for a preview gives a raster between the picture's fit into the bound and the picture.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/Errors.h"
#include "imaging/Jpeg.h"
#include "imaging/RasterImage.h"

namespace {

using tallyspot::Pixel;
using tallyspot::RasterImage;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckDecoded(const RasterImage& image) {
  Check(image.Width() > 0 && image.Height() > 0);
  if (image.Depth() == 24) {
    Check(image.palette.empty());
    return;
  }
  Check(image.Depth() == 8);
  Check(!image.palette.empty() && image.palette.size() <= 236);
  std::vector<Pixel> colors;
  for (const auto& e : image.palette)
    colors.push_back(tallyspot::MakePixel(e.red, e.green, e.blue));
  std::sort(colors.begin(), colors.end());
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const Pixel* row = image.Row(y);
    for (std::int32_t x = 0; x < image.Width(); ++x) {
      Check(std::binary_search(colors.begin(), colors.end(), row[x]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Keep each input's work small enough for many runs a second; the limit itself is what a
  // hostile header meets in the program too, only lower.
  static const bool limited = (tallyspot::SetMaxRasterBytes(std::size_t{4} << 20), true);
  (void)limited;
  // Both pixel formats: the true-colour one and the 8-bit one with the two-pass quantizer.
  const int display_depth = (size & 1) != 0 ? 8 : 32;
  try {
    const RasterImage image = tallyspot::DecodeJpeg({data, size}, display_depth);
    CheckDecoded(image);
    if (std::int64_t{image.Width()} * image.Height() <= 4096) {
      const RasterImage again = tallyspot::DecodeJpeg(tallyspot::EncodeJpeg(image));
      Check(again.Width() == image.Width() && again.Height() == image.Height());
    }
  } catch (const tallyspot::EJPEG&) {
  } catch (const tallyspot::EOutOfMemory&) {
  }
  // The preview's reduced decode: a raster no larger than the picture, covering its fit.
  try {
    const tallyspot::Extent bound{static_cast<std::int32_t>(1 + size % 64),
                                  static_cast<std::int32_t>(1 + size % 61)};
    const tallyspot::ReducedPicture reduced = tallyspot::DecodeJpegReduced({data, size}, bound);
    CheckDecoded(reduced.image);
    const tallyspot::Extent fitted = tallyspot::FittedExtent(reduced.full, bound);
    Check(reduced.image.Width() <= reduced.full.width &&
          reduced.image.Height() <= reduced.full.height);
    Check(reduced.image.Width() >= fitted.width && reduced.image.Height() >= fitted.height);
  } catch (const tallyspot::EJPEG&) {
  } catch (const tallyspot::EOutOfMemory&) {
  }
  return 0;
}

// libFuzzer harness for the BMP reader. Beyond "no crash" it checks what a decoded raster
// promises, that loading the same bytes from a file gives what decoding them in memory gives,
// that writing the raster and reading it back gives the same picture, and that the preview's
// reduced read fails as the full one does or shrinks the same picture.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <typeinfo>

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

bool SameRaster(const RasterImage& a, const RasterImage& b) {
  return a.Depth() == b.Depth() && a.palette == b.palette && a.core_header == b.core_header &&
         a.x_pels_per_meter == b.x_pels_per_meter && a.y_pels_per_meter == b.y_pels_per_meter &&
         a.important_colors == b.important_colors && SameColors(a, b);
}

// A file in memory that LoadBmpFile opens by its /proc path, refilled for every input.
int file = -1;
std::string file_path;

void PutInFile(const std::uint8_t* data, std::size_t size) {
  Check(::ftruncate(file, 0) == 0);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(file, data + done, size - done, static_cast<off_t>(done));
    Check(n > 0);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Small enough to keep every run fast; the limit check itself is still exercised.
  SetMaxRasterBytes(std::size_t{1} << 20);
  file = ::memfd_create("fuzz_bmp", MFD_CLOEXEC);
  Check(file >= 0);
  file_path = "/proc/self/fd/" + std::to_string(file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RasterImage image;
  const char* error = nullptr;
  try {
    image = DecodeBmp(std::span<const std::uint8_t>(data, size));
  } catch (const Exception& e) {
    error = typeid(e).name();
  }
  // The loader must come to the same raster or the same error, whatever the file's size.
  PutInFile(data, size);
  try {
    const RasterImage loaded = LoadBmpFile(file_path);
    Check(error == nullptr);
    Check(loaded.Width() == image.Width() && loaded.Height() == image.Height());
    Check(SameRaster(loaded, image));
  } catch (const Exception& e) {
    Check(error != nullptr && std::string(typeid(e).name()) == error);
  }
  // The preview's reduced read fails alike, or gives the same picture shrunk to cover its fit.
  const Extent bound{static_cast<std::int32_t>(1 + size % 16),
                     static_cast<std::int32_t>(1 + size % 13)};
  try {
    const ReducedPicture reduced =
        DecodeBmpReduced(std::span<const std::uint8_t>(data, size), bound);
    Check(error == nullptr);
    // An empty picture's header may name one side that is not 0.
    Check(image.Empty() ? reduced.image.Empty()
                        : reduced.full == (Extent{image.Width(), image.Height()}));
    const Extent fitted = FittedExtent(reduced.full, bound);
    Check(reduced.image.Width() >= fitted.width && reduced.image.Height() >= fitted.height);
    Check(reduced.image.Width() <= image.Width() && reduced.image.Height() <= image.Height());
  } catch (const Exception& e) {
    Check(error != nullptr && std::string(typeid(e).name()) == error);
  }
  if (error != nullptr) return 0;
  Check(image.Width() >= 0 && image.Height() >= 0);
  Check(image.palette.size() <= 256);
  const int d = image.Depth();
  Check(d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32);
  if (image.Empty()) return 0;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    for (std::int32_t x = 0; x < image.Width(); ++x) Check((image.At(x, y) >> 24) == 0);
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

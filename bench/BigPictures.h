// Large photographs for the benchmarks that measure whole pictures against their floor at the
// sizes people count on: a camera's 24 megapixels, a slide scan's 300 and a drone orthomosaic's
// gigapixel. Each is a forest photograph from Debian's plasma-workspace-wallpapers scaled up
// bilinearly and written by libjpeg at the program's saving settings (quality 90, float DCT),
// one row at a time, so that even the gigapixel never needs its raster in memory. Making one
// takes seconds to a minute, so each is kept in the temporary folder under a name that says
// its size and reused by later runs; a file half made is never found there, as it is renamed
// into place only when whole.
//
// The gigapixel cases are left out of an ordinary run (they take minutes and 5 GB of memory):
// TALLYSPOT_BENCH_GIGAPIXEL=1 asks for them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "BenchSupport.h"
#include "imaging/Bmp.h"
#include "imaging/Jpeg.h"
#include "imaging/RasterImage.h"

namespace tallyspot {

inline constexpr const char* kBigPicturePhoto =
    "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";

struct PictureSize {
  std::int32_t width;
  std::int32_t height;
  const char* name;  // in benchmark names
  // The grain added, in bits of noise: the further a photograph is scaled up, the smoother it
  // gets, and the faster it decodes, than any taken at that size. Chosen to give files of the
  // density of real large photographs (about 0.2 byte a pixel at quality 90).
  int grain_bits;
};
inline constexpr PictureSize k24MP{6000, 4000, "24MP", 3};
inline constexpr PictureSize k300MP{20000, 15000, "300MP", 4};
inline constexpr PictureSize kGigapixel{40000, 25000, "1GP", 5};

inline bool GigapixelWanted() {
  const char* v = std::getenv("TALLYSPOT_BENCH_GIGAPIXEL");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

inline std::uint64_t PixelsOf(PictureSize size) {
  return std::uint64_t(size.width) * std::uint64_t(size.height);
}

// Writes the photograph scaled up to size as a JPEG at path, one row at a time. False when the
// photograph is missing.
inline bool WriteScaledPhoto(PictureSize size, const std::string& path) {
  if (!std::filesystem::exists(kBigPicturePhoto)) return false;
  const RasterImage src = LoadJpegFile(kBigPicturePhoto);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, file);
  c.image_width = static_cast<JDIMENSION>(size.width);
  c.image_height = static_cast<JDIMENSION>(size.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  c.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  // Bilinear weights in 1/256, the column ones worked out once.
  std::vector<std::int32_t> x0(static_cast<std::size_t>(size.width));
  std::vector<std::int32_t> wx(x0.size());
  for (std::int32_t x = 0; x < size.width; ++x) {
    const double fx = (x + 0.5) * src.Width() / size.width - 0.5;
    const auto x_lo = std::clamp(static_cast<std::int32_t>(fx), 0, src.Width() - 2);
    x0[static_cast<std::size_t>(x)] = x_lo;
    wx[static_cast<std::size_t>(x)] =
        static_cast<std::int32_t>(std::clamp(fx - x_lo, 0.0, 1.0) * 256 + 0.5);
  }
  std::vector<JSAMPLE> row(static_cast<std::size_t>(size.width) * 3);
  std::uint32_t noise = 12345;
  const int grain_shift = 32 - size.grain_bits;
  const std::int32_t grain_middle = 1 << (size.grain_bits - 1);
  for (std::int32_t y = 0; y < size.height; ++y) {
    const double fy = (y + 0.5) * src.Height() / size.height - 0.5;
    const auto y_lo = std::clamp(static_cast<std::int32_t>(fy), 0, src.Height() - 2);
    const auto wy = static_cast<std::int32_t>(std::clamp(fy - y_lo, 0.0, 1.0) * 256 + 0.5);
    const Pixel* top = src.Row(y_lo);
    const Pixel* bottom = src.Row(y_lo + 1);
    for (std::int32_t x = 0; x < size.width; ++x) {
      const auto i = static_cast<std::size_t>(x);
      const std::int32_t a = x0[i], w = wx[i];
      for (int channel = 0; channel < 3; ++channel) {
        const int shift = 16 - 8 * channel;
        const auto v = [shift](Pixel p) { return static_cast<std::int32_t>((p >> shift) & 0xFF); };
        const std::int32_t upper = v(top[a]) * (256 - w) + v(top[a + 1]) * w;
        const std::int32_t lower = v(bottom[a]) * (256 - w) + v(bottom[a + 1]) * w;
        noise = noise * 1664525u + 1013904223u;
        const auto grain = static_cast<std::int32_t>(noise >> grain_shift) - grain_middle;
        row[3 * i + static_cast<std::size_t>(channel)] = static_cast<JSAMPLE>(
            std::clamp(((upper * (256 - wy) + lower * wy + 32768) >> 16) + grain, 0, 255));
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(file) == 0;
}

// The photograph at size as a JPEG file in the temporary folder, made when not there yet; empty
// when it cannot be made, and why says why.
inline std::string BigJpeg(PictureSize size, std::string& why) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("tallyspot-bench-" + std::to_string(size.width) + "x" + std::to_string(size.height) +
       "-grain" + std::to_string(size.grain_bits) + ".jpg");
  if (std::filesystem::exists(path)) return path.string();
  const std::string part = path.string() + ".part" + std::to_string(ProcessId());
  std::fprintf(stderr, "making %s (once; later runs reuse it)\n", path.string().c_str());
  if (!WriteScaledPhoto(size, part)) {
    std::remove(part.c_str());
    why =
        std::string("needs ") + kBigPicturePhoto + " (apt-get install plasma-workspace-wallpapers)";
    return {};
  }
  std::filesystem::rename(part, path);
  return path.string();
}

// The photograph at size as a 24-bit BMP file in the temporary folder, made from BigJpeg's
// file when not there yet (the 300-megapixel one takes 900 MB of disk); empty when it cannot be
// made, and why says why.
inline std::string BigBmp(PictureSize size, std::string& why) {
  const std::string jpeg = BigJpeg(size, why);
  if (jpeg.empty()) return {};
  const std::string path = jpeg.substr(0, jpeg.size() - 4) + ".bmp";
  if (std::filesystem::exists(path)) return path;
  std::fprintf(stderr, "making %s (once; later runs reuse it)\n", path.c_str());
  SaveBmpFile(LoadJpegFile(jpeg), path);
  return path;
}

// ---- Floors ----

// One fresh buffer of bytes from the system, with the hint that it be backed by huge pages
// where the system has them: the memory a picture's pixels cannot do without.
class FreshBuffer {
 public:
  explicit FreshBuffer(std::size_t bytes) : bytes_(bytes) {
#ifdef _WIN32
    data_ = static_cast<unsigned char*>(
        ::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
#ifdef MADV_HUGEPAGE
    if (data_ != nullptr) ::madvise(data_, bytes, MADV_HUGEPAGE);
#endif
#endif
    if (data_ == nullptr) std::abort();
  }
  ~FreshBuffer() {
#ifdef _WIN32
    ::VirtualFree(data_, 0, MEM_RELEASE);
#else
    ::munmap(data_, bytes_);
#endif
  }
  FreshBuffer(const FreshBuffer&) = delete;
  FreshBuffer& operator=(const FreshBuffer&) = delete;
  unsigned char* Data() const {
    return data_;
  }

 private:
  unsigned char* data_ = nullptr;
  std::size_t bytes_ = 0;
};

// The floor of opening a JPEG: libjpeg reading the file itself and decoding it at the
// program's settings (float DCT, block smoothing) into one fresh buffer of 4 bytes a pixel,
// a row at a time, as libjpeg's own example does. Returns the first pixel, to be kept.
inline std::uint32_t FloorDecodeJpeg(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) std::abort();
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, file);
  jpeg_read_header(&d, TRUE);
  d.do_block_smoothing = TRUE;
  d.dct_method = JDCT_FLOAT;
  d.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&d);
  const std::size_t stride = std::size_t{d.output_width} * 4;
  FreshBuffer out(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.Data() + d.output_scanline * stride;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(file);
  std::uint32_t first;
  std::memcpy(&first, out.Data(), sizeof first);
  return first;
}

// The floor of opening a BMP: its file read into one fresh buffer of its size, with the
// huge-page hint. Returns the first byte, to be kept.
inline unsigned char FloorReadFile(const std::string& path) {
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) std::abort();
  FreshBuffer out(size);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t n = std::fread(out.Data() + done, 1, size - done, file);
    if (n == 0) std::abort();
    done += n;
  }
  std::fclose(file);
  return out.Data()[0];
}

}  // namespace tallyspot

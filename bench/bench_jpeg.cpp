// JPEG loading and saving at 24 and 300 megapixels (and a gigapixel when asked for, see
// BigPictures.h), each measured side by side with its floor, plain libjpeg doing the same work
// at the same settings, plus the peak memory of a load; and the cost of a hostile file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "BenchSupport.h"
#include "BigPictures.h"
#include "imaging/FileIO.h"
#include "imaging/Jpeg.h"
#include "imaging/RasterImage.h"

namespace {

using tallyspot::Pixel;
using tallyspot::RasterImage;

// Open image's load of a photograph against its floor (FloorDecodeJpeg): libjpeg reading the
// same file and decoding it at the same settings into one fresh buffer of 4 bytes a pixel, with
// the huge-page hint. What a load does beyond that, checking the header before anything is
// allocated and clearing the unused top byte of each pixel, must cost no more than 5 %. In wall
// time, since a large raster's fresh pages are cleared on a second core.
void BM_LoadJpegFile(benchmark::State& state, tallyspot::PictureSize size) {
  std::string why;
  const std::string path = tallyspot::BigJpeg(size, why);
  if (path.empty()) return state.SkipWithError(why.c_str());
  tallyspot::SideBySideWithFloor(
      state, std::string("ratio_jpeg_load_vs_floor_at_") + size.name + "_max_1p05",
      tallyspot::Timing::kWall,
      [&] {
        RasterImage image = tallyspot::LoadJpegFile(path);
        benchmark::DoNotOptimize(image.Data());
      },
      [&] { benchmark::DoNotOptimize(tallyspot::FloorDecodeJpeg(path)); });
}

// The growth of resident memory while one load runs, in a child process of its own
// (tallyspot::PeakGrowthInChild), against the raster and the file together: all a load may
// hold besides them is 2 % of that.
void BM_LoadJpegFilePeakMemory(benchmark::State& state, tallyspot::PictureSize size) {
  std::string why;
  const std::string path = tallyspot::BigJpeg(size, why);
  if (path.empty()) return state.SkipWithError(why.c_str());
  std::int64_t peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, tallyspot::PeakGrowthInChild(
                              [&] {
                                RasterImage image = tallyspot::LoadJpegFile(path);
                                benchmark::DoNotOptimize(image.Data());
                              },
                              why));
  }
  if (peak <= 0) return state.SkipWithError(why.empty() ? "no growth measured" : why.c_str());
  const double file = static_cast<double>(std::filesystem::file_size(path));
  const double raster = static_cast<double>(tallyspot::PixelsOf(size)) * sizeof(Pixel);
  state.counters["file_MB"] = file / 1e6;
  state.counters["raster_MB"] = raster / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters[std::string("ratio_jpeg_load_peak_vs_file_plus_raster_at_") + size.name +
                 "_max_1p02"] = static_cast<double>(peak) / (file + raster);
}

// The floor of saving a JPEG: libjpeg encoding the same raster at the same settings, its rows
// handed over as they are, written to a file by libjpeg's own stdio destination and flushed to
// the disk.
void FloorSaveJpeg(const RasterImage& picture, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, file);
  c.image_width = static_cast<JDIMENSION>(picture.Width());
  c.image_height = static_cast<JDIMENSION>(picture.Height());
  c.input_components = 4;
  c.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&c);
  c.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    auto* row = reinterpret_cast<JSAMPROW>(
        const_cast<Pixel*>(picture.Row(static_cast<std::int32_t>(c.next_scanline))));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  if (std::fflush(file) != 0) std::abort();
#ifndef _WIN32
  if (::fsync(::fileno(file)) != 0) std::abort();
#endif
  std::fclose(file);
}

// Save image as JPEG against its floor, in wall time: what the user waits for, the disk
// included.
void BM_SaveJpegFile(benchmark::State& state, tallyspot::PictureSize size) {
  std::string why;
  const std::string path = tallyspot::BigJpeg(size, why);
  if (path.empty()) return state.SkipWithError(why.c_str());
  const RasterImage picture = tallyspot::LoadJpegFile(path);
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::string ours_path =
      dir + "/tallyspot-bench-save-" + std::to_string(tallyspot::ProcessId()) + ".jpg";
  const std::string floor_path =
      dir + "/tallyspot-bench-floor-" + std::to_string(tallyspot::ProcessId()) + ".jpg";
  tallyspot::SideBySideWithFloor(
      state, std::string("ratio_jpeg_save_vs_floor_at_") + size.name + "_max_1p1",
      tallyspot::Timing::kWall, [&] { tallyspot::SaveJpegFile(picture, ours_path); },
      [&] { FloorSaveJpeg(picture, floor_path); });
  std::remove(ours_path.c_str());
  std::remove(floor_path.c_str());
}

// The three sizes, the gigapixel only when asked for (BigPictures.h).
const bool kSizesRegistered = [] {
  for (const tallyspot::PictureSize size :
       {tallyspot::k24MP, tallyspot::k300MP, tallyspot::kGigapixel}) {
    const bool giga = tallyspot::PixelsOf(size) > 500'000'000;
    if (giga && !tallyspot::GigapixelWanted()) continue;
    const int rounds = giga ? 3 : tallyspot::PixelsOf(size) > 100'000'000 ? 5 : 9;
    benchmark::RegisterBenchmark((std::string("BM_LoadJpegFile/") + size.name).c_str(),
                                 BM_LoadJpegFile, size)
        ->Iterations(rounds)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_SaveJpegFile/") + size.name).c_str(),
                                 BM_SaveJpegFile, size)
        ->Iterations(rounds)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_LoadJpegFilePeakMemory/") + size.name).c_str(),
                                 BM_LoadJpegFilePeakMemory, size)
        ->Iterations(giga ? 1 : 3)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

// A baseline JPEG of 48 x 32 pixels whose frame header claims 40000 x 40000 and whose data end
// without an end-of-image marker: some 900 bytes for a 6.4 GB raster that libjpeg fills with
// gray beyond the first rows.
std::vector<std::uint8_t> ShortJpegClaiming40000Square() {
  RasterImage small(48, 32, 24);
  for (std::int32_t y = 0; y < 32; ++y) {
    for (std::int32_t x = 0; x < 48; ++x) {
      small.Set(
          x, y,
          tallyspot::MakePixel(static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 7),
                               static_cast<std::uint8_t>((x ^ y) * 3)));
    }
  }
  std::vector<std::uint8_t> bytes = tallyspot::EncodeJpeg(small);
  for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      for (const std::size_t at : {i + 5, i + 7}) {
        bytes[at] = 40000 >> 8;
        bytes[at + 1] = 40000 & 0xFF;
      }
      break;
    }
  }
  bytes.resize(bytes.size() - 2);
  return bytes;
}

void BM_OpenShortJpegClaiming40000Square(benchmark::State& state) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("bench-jpeg-claims-" + std::to_string(tallyspot::ProcessId()) + ".jpg");
  const std::vector<std::uint8_t> bytes = ShortJpegClaiming40000Square();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  tallyspot::MeasureHostileOpen(state, [&] { return tallyspot::LoadJpegFile(path.string()); });
  std::filesystem::remove(path);
}
BENCHMARK(BM_OpenShortJpegClaiming40000Square)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

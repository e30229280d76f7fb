// Where the wall time of Open image and Save image goes, step by step, for a small picture
// (640 x 480, a 0.9 MB BMP) and a camera photograph (6000 x 4000, a 72 MB BMP): the calls to
// the system a save makes (looking at the target, making the new file, writing it in the
// pieces the BMP writer hands over, flushing it, putting it in the target's place, flushing the
// folder) and those an open makes (opening, reading, and writing a new raster's memory for the
// first time), beside the whole save and load, and the JPEG save and load of the same picture.
// Built for Linux and for Windows, so that the two
// builds of the same code can be set side by side on one machine, the Windows one under Wine:
// a step that costs much more there is the system's (Wine's) doing, not the program's.
//
// Each figure is the least wall time of the iterations (the one the neighbours on a shared
// machine disturbed least), with the mean beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "imaging/Bmp.h"
#include "imaging/FileIO.h"
#include "imaging/Jpeg.h"
#include "imaging/RasterImage.h"
#include "system/System.h"

namespace tallyspot {
namespace {

using Clock = std::chrono::steady_clock;

// The BMP writer's pieces are rows of about a megabyte; the same size is used here.
constexpr std::size_t kPiece = std::size_t{1} << 20;

RasterImage Picture(std::int32_t width, std::int32_t height) {
  RasterImage image(width, height, 24);
  std::uint32_t noise = 12345;
  for (std::int32_t y = 0; y < height; ++y) {
    Pixel* row = image.Row(y);
    for (std::int32_t x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      row[x] = MakePixel(static_cast<std::uint8_t>(x / 24 + (noise >> 29)),
                         static_cast<std::uint8_t>(y / 16), static_cast<std::uint8_t>(x + y));
    }
  }
  return image;
}

// Least and mean wall milliseconds of each named step.
class Steps {
 public:
  template <typename F>
  void Time(const std::string& name, F f) {
    const auto start = Clock::now();
    f();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    Figure& figure = figures_[name];
    figure.best = std::min(figure.best, ms);
    figure.total += ms;
    ++figure.count;
  }
  void Report(benchmark::State& state) const {
    for (const auto& [name, figure] : figures_) {
      state.counters[name + "_best_ms"] = figure.best;
      state.counters[name + "_ms"] = figure.total / figure.count;
    }
  }

 private:
  struct Figure {
    double best = 1e12;
    double total = 0;
    int count = 0;
  };
  std::map<std::string, Figure> figures_;
};

void SaveSteps(benchmark::State& state, std::int32_t width, std::int32_t height) {
  const std::filesystem::path dir = MakeTempFolder("bench-file-steps-");
  const std::string target = (dir / "count.bmp").string();
  const RasterImage picture = Picture(width, height);
  const std::vector<std::uint8_t> bytes = EncodeBmp(picture);
  SaveBmpFile(picture, target);
  Steps steps;
  for (auto _ : state) {
    steps.Time("save", [&] { SaveBmpFile(picture, target); });
    steps.Time("encode", [&] { benchmark::DoNotOptimize(EncodeBmp(picture)); });
    // The same save, a system call at a time.
    system::Target seen;
    steps.Time("1_look", [&] { seen = system::LookAt(target); });
    system::Replacement replacement;
    steps.Time("2_begin", [&] {
      if (replacement.Begin(seen) != 0) std::abort();
    });
    steps.Time("3_write", [&] {
      for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, bytes.size() - at);
        if (!replacement.file().WriteAll(bytes.data() + at, n)) std::abort();
      }
    });
    steps.Time("4_flush", [&] { system::FlushToDisk(replacement.file().Native()); });
    steps.Time("5_replace", [&] {
      if (replacement.Commit() != 0) std::abort();
    });
    steps.Time("6_flush_folder", [&] {
      const system::File folder = system::OpenFolderOf(seen.path);
      if (folder.IsOpen()) system::FlushToDisk(folder.Native());
    });
  }
  const std::string jpeg = (dir / "count.jpg").string();
  for (int i = 0; i < static_cast<int>(state.iterations()); ++i) {
    steps.Time("jpeg_save", [&] { SaveJpegFile(picture, jpeg); });
    steps.Time("jpeg_load", [&] { benchmark::DoNotOptimize(LoadJpegFile(jpeg)); });
  }
  steps.Report(state);
  std::filesystem::remove_all(dir);
}

void OpenSteps(benchmark::State& state, std::int32_t width, std::int32_t height) {
  const std::filesystem::path dir = MakeTempFolder("bench-file-steps-");
  const std::string path = (dir / "picture.bmp").string();
  SaveBmpFile(Picture(width, height), path);
  Steps steps;
  for (auto _ : state) {
    steps.Time("load", [&] { benchmark::DoNotOptimize(LoadBmpFile(path)); });
    std::uint64_t size = 0;
    steps.Time("1_open", [&] {
      if (!system::OpenForReading(path, size).IsOpen()) std::abort();
    });
    steps.Time("2_read", [&] { benchmark::DoNotOptimize(ReadWholeFile(path)); });
    // A new raster's memory written for the first time, as a decoder fills it: each page
    // faulted in once.
    steps.Time("3_first_touch", [&] {
      RasterImage raster(width, height, 24);
      for (std::int32_t y = 0; y < height; ++y) {
        std::memset(raster.Row(y), 0x5A, static_cast<std::size_t>(width) * sizeof(Pixel));
      }
      benchmark::DoNotOptimize(raster.Row(0));
    });
  }
  steps.Report(state);
  std::filesystem::remove_all(dir);
}

void BM_SaveSteps(benchmark::State& state) {
  SaveSteps(state, static_cast<std::int32_t>(state.range(0)),
            static_cast<std::int32_t>(state.range(1)));
}
BENCHMARK(BM_SaveSteps)
    ->Args({640, 480})
    ->Args({6000, 4000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

void BM_OpenSteps(benchmark::State& state) {
  OpenSteps(state, static_cast<std::int32_t>(state.range(0)),
            static_cast<std::int32_t>(state.range(1)));
}
BENCHMARK(BM_OpenSteps)
    ->Args({640, 480})
    ->Args({6000, 4000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

}  // namespace
}  // namespace tallyspot

BENCHMARK_MAIN();

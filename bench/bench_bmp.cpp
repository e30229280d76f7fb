// BMP speed and memory on a 6000 x 4000 picture, the size of a camera photograph. The files are
// made here in a temporary folder, so they are read back from the page cache. Each bounded
// figure is measured side by side with its reference in the same run:
//   loading a 24-bit file vs Pillow's Image.open(p).load()    at most 0.6
//   loading a 24-bit file vs reading it into memory          at most 1.2 (also at 300 MP)
//   saving a 24-bit file vs writing its bytes, flushed        at most 1.2 (also at 300 MP)
//   peak memory growth during a load vs raster + 24 MiB       at most 1
//   decoding 8-bit, RLE8 and 16-bit files vs 24-bit           at most 3
//   converting a row vs a plain scalar loop                   at most 0.8 (24, 32, 16 bits)
//                                                             and 1.2 (8 bits)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BigPictures.h"
#include "imaging/Bmp.h"
#include "imaging/BmpRows.h"
#include "imaging/FileIO.h"
#include "imaging/Jpeg.h"
#include "imaging/RasterImage.h"

namespace tallyspot {
namespace {

constexpr std::int32_t kWidth = 6000;
constexpr std::int32_t kHeight = 4000;

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A photograph-like picture: smooth gradients with a little noise, so no decoder gets an
// unfairly uniform input.
RasterImage Photo(int depth) {
  RasterImage image(kWidth, kHeight, depth);
  std::uint32_t noise = 12345;
  for (std::int32_t y = 0; y < kHeight; ++y) {
    Pixel* row = image.Row(y);
    for (std::int32_t x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const auto n = static_cast<int>(noise >> 29);
      row[x] =
          MakePixel(static_cast<std::uint8_t>(x / 24 + n), static_cast<std::uint8_t>(y / 16 + n),
                    static_cast<std::uint8_t>((x + y) / 40));
    }
  }
  return image;
}

// An 8-bit file, plain or run-length encoded with a mix of runs and literal stretches.
std::vector<std::uint8_t> Indexed8(bool rle) {
  std::vector<std::uint8_t> pixels;
  if (!rle) {
    for (std::int32_t y = 0; y < kHeight; ++y) {
      for (std::int32_t x = 0; x < kWidth; ++x)
        pixels.push_back(static_cast<std::uint8_t>((x * 7 + y) >> 4));
    }
  } else {
    for (std::int32_t y = 0; y < kHeight; ++y) {
      for (std::int32_t x = 0; x < kWidth;) {
        if ((x / 40) % 2 == 0) {
          pixels.push_back(20);  // a run of 20
          pixels.push_back(static_cast<std::uint8_t>(x + y));
          x += 20;
        } else {
          pixels.push_back(0);  // 20 literal indices
          pixels.push_back(20);
          for (int k = 0; k < 20; ++k) pixels.push_back(static_cast<std::uint8_t>(x + k * 3 + y));
          x += 20;
        }
      }
      pixels.push_back(0);
      pixels.push_back(0);
    }
    pixels.push_back(0);
    pixels.push_back(1);
  }
  std::vector<std::uint8_t> out{'B', 'M'};
  const std::uint32_t off_bits = 14 + 40 + 1024;
  Put32(out, off_bits + static_cast<std::uint32_t>(pixels.size()));
  Put32(out, 0);
  Put32(out, off_bits);
  for (std::uint32_t v :
       {40u, static_cast<std::uint32_t>(kWidth), static_cast<std::uint32_t>(kHeight)})
    Put32(out, v);
  Put16(out, 1);
  Put16(out, 8);
  Put32(out, rle ? 1 : 0);
  Put32(out, static_cast<std::uint32_t>(pixels.size()));
  for (int k = 0; k < 4; ++k) Put32(out, 0);
  for (std::uint32_t k = 0; k < 256; ++k) Put32(out, k * 0x010101u);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// The picture files, made once for the whole run and removed at exit.
struct Files {
  std::filesystem::path dir;
  std::string rgb24, indexed8, rle8, rgb16;
  RasterImage photo = Photo(24);

  Files() {
    dir = MakeTempFolder("bench-bmp-");
    rgb24 = (dir / "rgb24.bmp").string();
    indexed8 = (dir / "indexed8.bmp").string();
    rle8 = (dir / "rle8.bmp").string();
    rgb16 = (dir / "rgb16.bmp").string();
    SaveBmpFile(photo, rgb24);
    WritePlain(indexed8, Indexed8(false));
    WritePlain(rle8, Indexed8(true));
    RasterImage deep16 = photo;
    deep16.SetDepth(16);
    SaveBmpFile(deep16, rgb16);
  }
  ~Files() { std::filesystem::remove_all(dir); }
};

Files& TheFiles() {
  static Files files;
  return files;
}

// Open image's load of a 24-bit photograph against its floor, the file read into one fresh
// buffer of its size (FloorReadFile), in wall time: a large raster's fresh pages are cleared on
// a second core while the rows are read, which the reading thread's own time would not show.
// Both read the file from the page cache. Builds of the same code for other systems are
// compared by the least wall times too (scripts/compare-windows-benchmarks).
void BM_LoadBmpFile(benchmark::State& state, PictureSize size) {
  std::string why;
  const std::string path = BigBmp(size, why);
  if (path.empty()) return state.SkipWithError(why.c_str());
  SideBySideWithFloor(
      state, std::string("ratio_bmp_load_vs_reading_file_at_") + size.name + "_max_1p2",
      Timing::kWall, [&] { benchmark::DoNotOptimize(LoadBmpFile(path)); },
      [&] { benchmark::DoNotOptimize(FloorReadFile(path)); });
}

// Pillow in a Python process of its own (bench/pillow_load.py), which loads the file each time
// it is asked and answers with the time that took. Debian's python3-pil belongs to Debian's
// interpreter, hence its full path.
class PillowLoader {
 public:
  explicit PillowLoader(const std::string& path)
      : python_("/usr/bin/python3", {std::string(TALLYSPOT_BENCH_DIR) + "/pillow_load.py", path}) {
    if (python_.Problem().empty()) first_line_ = python_.Answer();
  }

  // Empty when Pillow is ready, else why it is not.
  std::string Problem() const {
    if (!python_.Problem().empty()) return python_.Problem();
    if (first_line_ == "ready") return {};
    return first_line_.empty() ? "the Pillow script gave no answer" : first_line_;
  }
  // One load: thread CPU seconds and wall seconds; false when the script failed.
  bool Load(double& cpu, double& wall) {
    if (!python_.Ask("load")) return false;
    return std::sscanf(python_.Answer().c_str(), "%lf %lf", &cpu, &wall) == 2;
  }

 private:
  HelperProcess python_;
  std::string first_line_;
};

// Open image's reading of a 24-bit photograph against Pillow's on the same file, one load of
// each in turn. The ratio is of thread CPU time, which the neighbours on a shared machine
// disturb far less than wall time; both are shown.
void BM_LoadVsPillow24(benchmark::State& state) {
  const Files& f = TheFiles();
  PillowLoader pillow(f.rgb24);
  if (const std::string problem = pillow.Problem(); !problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  double ours_cpu = 0, ours_wall = 0, pillow_cpu = 0, pillow_wall = 0;
  for (auto _ : state) {
    const double cpu = ThreadSeconds();
    ours_wall += Seconds([&] { benchmark::DoNotOptimize(LoadBmpFile(f.rgb24)); });
    ours_cpu += ThreadSeconds() - cpu;
    double their_cpu = 0, their_wall = 0;
    if (!pillow.Load(their_cpu, their_wall)) {
      state.SkipWithError("the Pillow script failed");
      return;
    }
    pillow_cpu += their_cpu;
    pillow_wall += their_wall;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours_wall / n * 1e3;
  state.counters["pillow_ms"] = pillow_wall / n * 1e3;
  state.counters["ours_cpu_ms"] = ours_cpu / n * 1e3;
  state.counters["pillow_cpu_ms"] = pillow_cpu / n * 1e3;
  state.counters["ratio_bmp_load_vs_pillow_max_0p6"] = ours_cpu / pillow_cpu;
}
BENCHMARK(BM_LoadVsPillow24)->Unit(benchmark::kMillisecond)->Iterations(15);

// Save image as BMP against its floor: a plain write of the same bytes into a new file,
// flushed to the disk as SaveBmpFile flushes its own, in wall time, the disk included, which
// is what the user waits for. SaveBmpFile does more: it makes the bytes, writes a new file beside
// the target and renames it over the target, so a failure never costs the old file.
void BM_SaveBmpFile(benchmark::State& state, PictureSize size) {
  std::string why;
  const std::string jpeg = BigJpeg(size, why);
  if (jpeg.empty()) return state.SkipWithError(why.c_str());
  const Files& f = TheFiles();
  const RasterImage picture = LoadJpegFile(jpeg);
  const std::vector<std::uint8_t> encoded = EncodeBmp(picture);
  const std::string plain = (f.dir / "plain.bmp").string();
  const std::string saved = (f.dir / "saved.bmp").string();
  SideBySideWithFloor(
      state, std::string("ratio_bmp_save_vs_writing_bytes_at_") + size.name + "_max_1p2",
      Timing::kWall, [&] { SaveBmpFile(picture, saved); },
      [&] { WritePlain(plain, encoded, true); });
  std::filesystem::remove(plain);
  std::filesystem::remove(saved);
}

const bool kSizesRegistered = [] {
  for (const PictureSize size : {k24MP, k300MP, kGigapixel}) {
    const bool giga = PixelsOf(size) > 500'000'000;
    if (giga && !GigapixelWanted()) continue;
    const int rounds = giga ? 3 : PixelsOf(size) > 100'000'000 ? 5 : 9;
    benchmark::RegisterBenchmark((std::string("BM_LoadBmpFile/") + size.name).c_str(),
                                 BM_LoadBmpFile, size)
        ->Iterations(rounds)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_SaveBmpFile/") + size.name).c_str(),
                                 BM_SaveBmpFile, size)
        ->Iterations(rounds)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

// Peak resident memory during a load, over what was resident before it. The peak is set back
// to the present before each load, so each load is measured on its own.
void BM_LoadPeakMemory24(benchmark::State& state) {
  const Files& f = TheFiles();
  const double raster_bytes = static_cast<double>(kWidth) * kHeight * sizeof(Pixel);
  double worst = 0;
  for (auto _ : state) {
    if (!ResetPeakResident()) {
      state.SkipWithError(NoResettablePeak());
      return;
    }
    const std::int64_t before = ResidentBytes();
    {
      const RasterImage image = LoadBmpFile(f.rgb24);
      benchmark::DoNotOptimize(image.Data());
    }
    const std::int64_t peak = PeakResidentBytes();
    if (before < 0 || peak < before) state.SkipWithError("the kernel keeps no resettable peak");
    worst = std::max(worst, static_cast<double>(peak - before));
  }
  state.counters["peak_mib"] = worst / (1 << 20);
  // The file is read in pieces, so all a load may hold besides the picture is small change.
  state.counters["ratio_load_peak_vs_raster_plus_24mib_max_1"] =
      worst / (raster_bytes + 24.0 * (1 << 20));
}
BENCHMARK(BM_LoadPeakMemory24)->Unit(benchmark::kMillisecond)->Iterations(3);

// A file of 60 bytes that claims 40000 x 40000 pixels of 24 bits: its six bytes of pixel data
// fill two pixels of the bottom row, and the rest of the 6.4 GB raster is never touched.
void BM_OpenSixtyByteBmpClaiming40000Square(benchmark::State& state) {
  const std::string path = (TheFiles().dir / "claims_40000_square.bmp").string();
  std::vector<std::uint8_t> bytes = {'B', 'M'};
  Put32(bytes, 60);
  Put32(bytes, 0);
  Put32(bytes, 54);
  for (std::uint32_t v : {40u, 40000u, 40000u}) Put32(bytes, v);
  Put16(bytes, 1);
  Put16(bytes, 24);
  for (int k = 0; k < 6; ++k) Put32(bytes, 0);
  for (std::uint8_t b : {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}) bytes.push_back(b);
  WritePlain(path, bytes);
  MeasureHostileOpen(state, [&] { return LoadBmpFile(path); });
}
BENCHMARK(BM_OpenSixtyByteBmpClaiming40000Square)->Unit(benchmark::kMillisecond)->Iterations(5);

// Decoding from memory, each form against the 24-bit file in the same iteration.
void DecodeVs24(benchmark::State& state, std::string Files::*which, const char* ratio_name) {
  const Files& f = TheFiles();
  const std::vector<std::uint8_t> base = ReadWholeFile(f.rgb24);
  const std::vector<std::uint8_t> other = ReadWholeFile(f.*which);
  double t24 = 0, t = 0;
  for (auto _ : state) {
    t24 += Seconds([&] { benchmark::DoNotOptimize(DecodeBmp(base)); });
    t += Seconds([&] { benchmark::DoNotOptimize(DecodeBmp(other)); });
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["decode24_ms"] = t24 / n * 1e3;
  state.counters["decode_ms"] = t / n * 1e3;
  state.counters[ratio_name] = t / t24;
}
void BM_Decode8Vs24(benchmark::State& s) {
  DecodeVs24(s, &Files::indexed8, "ratio_decode8_vs_24_max_3");
}
void BM_DecodeRle8Vs24(benchmark::State& s) {
  DecodeVs24(s, &Files::rle8, "ratio_decode_rle8_vs_24_max_3");
}
void BM_Decode16Vs24(benchmark::State& s) {
  DecodeVs24(s, &Files::rgb16, "ratio_decode16_vs_24_max_3");
}
BENCHMARK(BM_Decode8Vs24)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DecodeRle8Vs24)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Decode16Vs24)->Unit(benchmark::kMillisecond)->Iterations(10);

// Whether the row converters are vectorised, seen in what they do: each against a plain loop
// built here with the vectoriser off, on a 6000-pixel row that stays in cache, in thread CPU
// time. A converter the compiler no longer vectorises comes out near 1. Indexed rows are table
// lookups, which vectorise only as gathers; this processor runs those at about the scalar
// speed, so their bound only guards against a slowdown.
#if defined(__GNUC__) && !defined(__clang__)
#define TALLYSPOT_SCALAR __attribute__((noinline, optimize("no-tree-vectorize")))
#else
#define TALLYSPOT_SCALAR __attribute__((noinline))
#endif

TALLYSPOT_SCALAR void Scalar24(const std::uint8_t* src, Pixel* dst, std::int32_t n) {
  for (std::int32_t x = 0; x < n; ++x) {
    dst[x] = MakePixel(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
  }
}
TALLYSPOT_SCALAR void Scalar32(const std::uint8_t* src, Pixel* dst, std::int32_t n) {
  for (std::int32_t x = 0; x < n; ++x) {
    dst[x] = MakePixel(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
  }
}
// 5-6-5 pixels through tables of widened channel values, as a scalar decoder would do it.
TALLYSPOT_SCALAR void Scalar565(const std::uint8_t* src, Pixel* dst, std::int32_t n) {
  static const auto widen = [] {
    std::array<std::array<std::uint8_t, 64>, 2> w{};
    for (std::uint32_t v = 0; v < 64; ++v) {
      w[0][v] = static_cast<std::uint8_t>((std::min(v, 31u) * 255 + 15) / 31);
      w[1][v] = static_cast<std::uint8_t>((v * 255 + 31) / 63);
    }
    return w;
  }();
  for (std::int32_t x = 0; x < n; ++x) {
    const std::uint32_t v = src[2 * x] | (std::uint32_t{src[2 * x + 1]} << 8);
    dst[x] = MakePixel(widen[0][v >> 11], widen[1][(v >> 5) & 63], widen[0][v & 31]);
  }
}
TALLYSPOT_SCALAR void Scalar8(const std::uint8_t* src, Pixel* dst, std::int32_t n,
                              const std::array<Pixel, 256>& colors) {
  for (std::int32_t x = 0; x < n; ++x) dst[x] = colors[src[x]];
}

void ConvertVsScalar(benchmark::State& state, int bytes_per_pixel,
                     const std::function<void(const std::uint8_t*, Pixel*)>& ours,
                     const std::function<void(const std::uint8_t*, Pixel*)>& scalar,
                     const char* ratio_name) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(kWidth) * bytes_per_pixel);
  std::uint32_t noise = 99;
  for (auto& b : row) b = static_cast<std::uint8_t>((noise = noise * 1664525u + 1013904223u) >> 24);
  std::vector<Pixel> out(kWidth);
  constexpr int kRows = 2000;
  double t_ours = 0, t_scalar = 0;
  for (auto _ : state) {
    double start = ThreadSeconds();
    for (int k = 0; k < kRows; ++k) scalar(row.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    t_scalar += ThreadSeconds() - start;
    start = ThreadSeconds();
    for (int k = 0; k < kRows; ++k) ours(row.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    t_ours += ThreadSeconds() - start;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = t_ours / n * 1e3;
  state.counters["scalar_ms"] = t_scalar / n * 1e3;
  state.counters[ratio_name] = t_ours / t_scalar;
}

void BM_Convert24VsScalar(benchmark::State& s) {
  ConvertVsScalar(
      s, 3, [](const std::uint8_t* src, Pixel* dst) { ConvertRow24(src, dst, kWidth); },
      [](const std::uint8_t* src, Pixel* dst) { Scalar24(src, dst, kWidth); },
      "ratio_convert24_vs_scalar_max_0p8");
}
void BM_Convert32VsScalar(benchmark::State& s) {
  ConvertVsScalar(
      s, 4, [](const std::uint8_t* src, Pixel* dst) { ConvertRow32(src, dst, kWidth); },
      [](const std::uint8_t* src, Pixel* dst) { Scalar32(src, dst, kWidth); },
      "ratio_convert32_vs_scalar_max_0p8");
}
void BM_Convert8VsScalar(benchmark::State& s) {
  std::array<Pixel, 256> colors{};
  for (std::uint32_t k = 0; k < 256; ++k) colors[k] = MakePixel(k, k, k);
  ConvertVsScalar(
      s, 1,
      [&](const std::uint8_t* src, Pixel* dst) { ConvertRowIndexed(src, dst, kWidth, 8, colors); },
      [&](const std::uint8_t* src, Pixel* dst) { Scalar8(src, dst, kWidth, colors); },
      "ratio_convert8_vs_scalar_max_1p2");
}
void BM_Convert16VsScalar(benchmark::State& s) {
  const ChannelMasks masks(0xF800, 0x07E0, 0x001F);
  ConvertVsScalar(
      s, 2, [&](const std::uint8_t* src, Pixel* dst) { masks.ConvertRow(src, dst, kWidth, 2); },
      [](const std::uint8_t* src, Pixel* dst) { Scalar565(src, dst, kWidth); },
      "ratio_convert16_vs_scalar_max_0p8");
}
BENCHMARK(BM_Convert24VsScalar)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Convert32VsScalar)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Convert8VsScalar)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Convert16VsScalar)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace tallyspot

BENCHMARK_MAIN();

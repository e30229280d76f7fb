// Hostile progressive JPEGs, each a picture followed by one of its scans repeated until the file
// has 20000 scans. libjpeg decodes each repetition as a pass over the whole picture, so plain
// libjpeg (as djpeg) spends seconds or minutes on them. We refuse them at the scan limit or, as
// soon as the repetitions add up to another decode of the picture, before it. The first repeats
// its smallest scan, and the figure is what the refusal costs beside that full decode. The
// second, of 2000 x 2000, repeats its refinement of the 63 AC terms of the luminance: each
// repetition visits every coefficient of every luminance block, so even the 500 scans the scan
// limit lets through cost seconds, and the figure is what the refusal costs, in Open image and
// in the preview, beside libjpeg's decode of the picture without the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "BenchSupport.h"
#include "imaging/Errors.h"
#include "imaging/Jpeg.h"

namespace {

using tallyspot::BestCpuOf;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kScans = 20000;

// How many pixels each step of the green and blue ramps spans; red steps every 8 pixels.
struct Steps {
  int y;
  int diagonal;
};

// libjpeg's own progressive encoding of a smooth picture of ramps.
Bytes Progressive(int width, int height, Steps steps) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<JSAMPLE>(x / 8);
      row[3 * x + 1] = static_cast<JSAMPLE>(y / steps.y);
      row[3 * x + 2] = static_cast<JSAMPLE>((x + y) / steps.diagonal);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

enum class Repeated { kSmallest, kLast };

// The file with its smallest or its last scan repeated up to `scans` scans, before the
// end-of-image marker. Entropy-coded data never holds the bytes FF DA, so each such pair starts
// a scan. The last scan of libjpeg's progression refines the AC terms of the luminance.
Bytes WithScans(const Bytes& file, std::size_t scans, Repeated repeated) {
  const Bytes sos{0xFF, 0xDA};
  std::vector<Bytes::const_iterator> starts;
  for (auto it = file.begin();
       (it = std::search(it, file.end(), sos.begin(), sos.end())) != file.end(); ++it) {
    starts.push_back(it);
  }
  starts.push_back(file.end() - 2);
  std::size_t chosen = starts.size() - 2;
  if (repeated == Repeated::kSmallest) {
    chosen = 0;
    for (std::size_t i = 1; i + 1 < starts.size(); ++i) {
      if (starts[i + 1] - starts[i] < starts[chosen + 1] - starts[chosen]) chosen = i;
    }
  }
  const Bytes scan(starts[chosen], starts[chosen + 1]);
  Bytes out(file.begin(), file.end() - 2);
  for (std::size_t i = starts.size() - 1; i < scans; ++i) {
    out.insert(out.end(), scan.begin(), scan.end());
  }
  out.push_back(0xFF);
  out.push_back(JPEG_EOI);
  return out;
}

void Quiet(j_common_ptr, int) {}

// Plain libjpeg with the program's decoding settings, every row decoded and dropped.
void PlainDecode(const Bytes& bytes) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  err.emit_message = Quiet;
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), bytes.size());
  jpeg_read_header(&d, TRUE);
  d.do_block_smoothing = TRUE;
  d.dct_method = JDCT_FLOAT;
  jpeg_start_decompress(&d);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(d.output_width) * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&d, rows, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

void BM_RefuseJpegOf20000Scans(benchmark::State& state) {
  const Bytes hostile = WithScans(Progressive(1600, 1200, {6, 12}), kScans, Repeated::kSmallest);
  double ours = 0;
  double libjpeg = 0;
  for (auto _ : state) {
    ours = BestCpuOf(5, [&] {
      try {
        tallyspot::DecodeJpeg(hostile);
        state.SkipWithError("the file was decoded, not refused");
      } catch (const tallyspot::EJPEG&) {
      }
    });
    libjpeg = BestCpuOf(1, [&] { PlainDecode(hostile); });
  }
  state.counters["file_MB"] = static_cast<double>(hostile.size()) / 1e6;
  state.counters["ours_refusal_cpu_ms"] = ours * 1e3;
  state.counters["libjpeg_decode_cpu_ms"] = libjpeg * 1e3;
  state.counters["ratio_refuse_20000_scans_vs_libjpeg_decode_max_0p05"] = ours / libjpeg;
}
BENCHMARK(BM_RefuseJpegOf20000Scans)->Iterations(1)->Unit(benchmark::kMillisecond);

// Refused in Open image and in the preview, beside libjpeg decoding the picture once: a refusal
// costs the decoding of the picture's own scans and of one repetition, about a decode (of a
// picture this smooth, most of a progressive decode is its scans), where the scan limit alone
// let it cost some 500 passes over the luminance. The bound leaves room for the machine's noise.
// Ramps in steps of whole blocks leave the refinements of the AC terms nearly empty: the file is
// under a megabyte.
void BM_RefuseJpegOf20000Refinements(benchmark::State& state) {
  const Bytes picture = Progressive(2000, 2000, {8, 16});
  const Bytes hostile = WithScans(picture, kScans, Repeated::kLast);
  const auto refused = [&](const auto& decode) {
    return BestCpuOf(5, [&] {
      try {
        decode();
        state.SkipWithError("the file was decoded, not refused");
      } catch (const tallyspot::EJPEG&) {
      }
    });
  };
  double open = 0;
  double preview = 0;
  double libjpeg = 0;
  for (auto _ : state) {
    open = refused([&] { tallyspot::DecodeJpeg(hostile); });
    preview = refused([&] { tallyspot::DecodeJpegReduced(hostile, {480, 480}); });
    libjpeg = BestCpuOf(5, [&] { PlainDecode(picture); });
  }
  state.counters["file_MB"] = static_cast<double>(hostile.size()) / 1e6;
  state.counters["open_refusal_cpu_ms"] = open * 1e3;
  state.counters["preview_refusal_cpu_ms"] = preview * 1e3;
  state.counters["libjpeg_decode_of_the_picture_cpu_ms"] = libjpeg * 1e3;
  state.counters["ratio_refuse_20000_refinements_vs_libjpeg_decode_max_1p5"] =
      std::max(open, preview) / libjpeg;
}
BENCHMARK(BM_RefuseJpegOf20000Refinements)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

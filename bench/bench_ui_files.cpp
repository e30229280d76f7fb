// The file commands of the window: Open image at 24 and 300 megapixels (and a gigapixel when
// asked for, see BigPictures.h) against its floor, libjpeg decoding the same file, and the
// memory it holds meanwhile; on a 24-megapixel photograph, Save image as BMP with 65535 markers
// against copying the picture and writing it without markers: markers of size 20 spread over the
// picture, as a real count has them, bounded; and markers of size 100, piled some twenty deep over
// every pixel, shown unbounded, since their cost is the stamping of 500 million marker pixels.
//
// The picture dialogs' preview of the same photograph, as a JPEG and as a 24-bit BMP, each side
// by side with its reference in one run: the JPEG against plain libjpeg reading the file and
// decoding it at the same reduced scale, and against Qt's reader reading it scaled; the BMP
// against Open image's load of it. Preview and references read the file from the page cache.
//
// The commands run with their real dialogs, which a zero-delay watcher accepts as soon as they
// show (the name is set beforehand, as the dialog remembers it). The time counted is the
// thread's processor time from the dialog's acceptance to the end of the command, plus, for
// Open image, the repaint that puts the picture on screen: what the user waits for after
// clicking Open or Save. The dialog's own building and listing of the folder is not counted.
//
// The picture is a photograph from Debian's plasma-workspace-wallpapers scaled up to
// 6000 x 4000 and written once as our own JPEG; without that package a synthetic picture is used.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QImageReader>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "../tests/ui/ModalDriver.h"
#include "BenchSupport.h"
#include "BigPictures.h"
#include "Unit1.h"
#include "imaging/Bmp.h"
#include "imaging/FileIO.h"
#include "imaging/Jpeg.h"
#include "platform/PictureControl.h"
#include "platform/PictureDialog.h"
#include "platform/PicturePreview.h"
#include "platform/PictureView.h"

using namespace tallyspot;

namespace {

constexpr const char* kPhoto = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";
constexpr std::int32_t kWidth = 6000;
constexpr std::int32_t kHeight = 4000;

// Nearest-neighbour scaling: enough to keep a photograph's texture for the codec.
RasterImage ScaleUp(const RasterImage& src) {
  RasterImage out(kWidth, kHeight, 24);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    const Pixel* in = src.Row(static_cast<std::int32_t>(std::int64_t{y} * src.Height() / kHeight));
    Pixel* row = out.Row(y);
    for (std::int32_t x = 0; x < kWidth; ++x) {
      row[x] = in[std::int64_t{x} * src.Width() / kWidth];
    }
  }
  return out;
}

RasterImage Synthetic() {
  RasterImage out(kWidth, kHeight, 24);
  std::mt19937 random(3);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    Pixel* row = out.Row(y);
    for (std::int32_t x = 0; x < kWidth; ++x) {
      row[x] = MakePixel(static_cast<std::uint8_t>(x / 7 + (random() & 15)),
                         static_cast<std::uint8_t>(y / 5 + (random() & 15)),
                         static_cast<std::uint8_t>((x + y) / 9));
    }
  }
  return out;
}

struct Setup {
  RasterImage picture;
  std::string jpeg_path;
  std::string bmp_path;
  std::string save_path;
  std::string plain_path;
  ~Setup() {
    for (const std::string& p : {jpeg_path, bmp_path, save_path, plain_path}) {
      std::remove(p.c_str());
    }
  }
};

Setup& TheSetup() {
  static Setup setup = [] {
    Setup s;
    s.picture = std::filesystem::exists(kPhoto) ? ScaleUp(LoadJpegFile(kPhoto)) : Synthetic();
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string stem = dir + "/tallyspot-bench-files-" + std::to_string(::getpid());
    s.jpeg_path = stem + ".jpg";
    s.bmp_path = stem + ".bmp";
    s.save_path = stem + "-saved.bmp";
    s.plain_path = stem + "-plain.bmp";
    SaveJpegFile(s.picture, s.jpeg_path);
    SaveBmpFile(s.picture, s.bmp_path);
    return s;
  }();
  return setup;
}

std::unique_ptr<TForm1> MakeForm() {
  auto form = std::make_unique<TForm1>(32);
  form->show();
  QCoreApplication::processEvents();
  return form;
}

// Runs a command whose dialog is accepted at once; returns the processor and wall time from the
// acceptance to the end of the command and of `after`, negative when the dialog never showed.
template <typename Command, typename After>
Timed TimedAfterDialog(Command command, After after) {
  Timed start{-1, -1};
  OnNextModal<QFileDialog>([&start](QFileDialog* d) {
    QObject::connect(d, &QDialog::accepted, [&start] { start = {ThreadSeconds(), WallSeconds()}; });
    // Through QDialog, where accept() is public; the file dialog's own accept() runs.
    static_cast<QDialog*>(d)->accept();
  });
  command();
  after();
  if (start.cpu < 0) return start;
  return {ThreadSeconds() - start.cpu, WallSeconds() - start.wall};
}

template <typename Command, typename After>
double TimeAfterDialog(Command command, After after) {
  return TimedAfterDialog(command, after).cpu;
}

// Open image as the user sees it, from the dialog's acceptance to the picture on screen under
// its new caption, against its floor (FloorDecodeJpeg), one of each a round, in wall time: the
// file is read on a worker thread while the window waits, which the window thread's own time
// would not show. The library's load alone is timed beside them, to tell the window's part from
// the reader's.
void BM_OpenImage(benchmark::State& state, PictureSize size) {
  std::string why;
  const std::string jpeg = BigJpeg(size, why);
  if (jpeg.empty()) return state.SkipWithError(why.c_str());
  auto form = MakeForm();
  const QString path = QString::fromStdString(jpeg);
  bool answered = true;
  SideBySideWithFloor(
      state, std::string("ratio_open_jpeg_vs_floor_at_") + size.name + "_max_1p1", Timing::kWall,
      [&] {
        form->OpenPictureDialog->SetFileName(path);
        const Timed took = TimedAfterDialog([&] { form->FileOpen1Execute(); },
                                            [&] { form->ScrollBox1->viewport()->repaint(); });
        answered = answered && took.cpu >= 0 && form->windowTitle().startsWith(path);
        return took;
      },
      [&] { benchmark::DoNotOptimize(FloorDecodeJpeg(jpeg)); });
  if (!answered) return state.SkipWithError("the open dialog was not answered");
  state.counters["load_jpeg_cpu_ms"] = 1e3 * BestCpuOf(2, [&] {
                                         RasterImage image = LoadJpegFile(jpeg);
                                         benchmark::DoNotOptimize(image.Data());
                                       });
}

// The growth of resident memory while a picture opens in a new window, against the raster and
// the file together: all the open may hold besides them is 2 % of that.
void BM_OpenImagePeakMemory(benchmark::State& state, PictureSize size) {
  std::string why;
  const std::string jpeg = BigJpeg(size, why);
  if (jpeg.empty()) return state.SkipWithError(why.c_str());
  double worst = 0;
  for (auto _ : state) {
    auto form = MakeForm();
    form->OpenPictureDialog->SetFileName(QString::fromStdString(jpeg));
    if (!ResetPeakResident()) return state.SkipWithError(NoResettablePeak());
    const std::int64_t before = ResidentBytes();
    TimeAfterDialog([&] { form->FileOpen1Execute(); },
                    [&] { form->ScrollBox1->viewport()->repaint(); });
    const std::int64_t peak = PeakResidentBytes();
    if (before < 0 || peak < before) return state.SkipWithError("no resettable peak");
    worst = std::max(worst, static_cast<double>(peak - before));
  }
  const double file = static_cast<double>(std::filesystem::file_size(jpeg));
  const double raster = static_cast<double>(PixelsOf(size)) * sizeof(Pixel);
  state.counters["file_MB"] = file / 1e6;
  state.counters["raster_MB"] = raster / 1e6;
  state.counters["peak_growth_MB"] = worst / 1e6;
  state.counters[std::string("ratio_open_peak_vs_file_plus_raster_at_") + size.name + "_max_1p02"] =
      worst / (file + raster);
}

const bool kSizesRegistered = [] {
  for (const PictureSize size : {k24MP, k300MP, kGigapixel}) {
    const bool giga = PixelsOf(size) > 500'000'000;
    if (giga && !GigapixelWanted()) continue;
    const int rounds = giga ? 3 : PixelsOf(size) > 100'000'000 ? 5 : 9;
    benchmark::RegisterBenchmark((std::string("BM_OpenImage/") + size.name).c_str(), BM_OpenImage,
                                 size)
        ->Iterations(rounds)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_OpenImagePeakMemory/") + size.name).c_str(),
                                 BM_OpenImagePeakMemory, size)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

// Save image as BMP with 65535 markers of the given size at random places against copying the
// picture and saving it plain; the ratio goes into the table under ratio_name, when there is one.
void SaveWithMarkers(benchmark::State& state, int size, const char* ratio_name) {
  Setup& s = TheSetup();
  auto form = MakeForm();
  form->Image1->SetPicture(s.picture);
  QCoreApplication::processEvents();
  std::mt19937 random(7);
  std::uniform_int_distribution<int> x(0, kWidth - 1);
  std::uniform_int_distribution<int> y(0, kHeight - 1);
  for (std::uint32_t i = 0; i < kMaxMarkers; ++i) {
    form->Markers().AddMarker(x(random), y(random), kAllClasses[i % 4], size,
                              form->PictureRectangle());
  }
  QCoreApplication::processEvents();
  const QString path = QString::fromStdString(s.save_path);
  double ours = 1e9;
  double plain = 1e9;
  for (auto _ : state) {
    // A new file each time, so the dialog asks nothing about replacing one.
    std::remove(s.save_path.c_str());
    form->SavePictureDialog->SetFileName(path);
    const double seconds = TimeAfterDialog([&] { form->FileSaveBitmap1Execute(); }, [] {});
    if (seconds < 0 || !std::filesystem::exists(s.save_path)) {
      return state.SkipWithError("the save dialog was not answered");
    }
    ours = std::min(ours, seconds);
    const double start = ThreadSeconds();
    {
      const RasterImage copy = *form->Image1->Picture();
      SaveBmpFile(copy, s.plain_path);
    }
    plain = std::min(plain, ThreadSeconds() - start);
  }
  state.counters["save_with_markers_ms"] = ours * 1e3;
  state.counters["copy_and_save_plain_ms"] = plain * 1e3;
  state.counters[ratio_name != nullptr ? ratio_name : "save_with_markers_vs_plain"] = ours / plain;
}

void BM_SaveImageWith65535SpreadMarkers(benchmark::State& state) {
  SaveWithMarkers(state, 20, "ratio_save_with_65535_spread_markers_max_1p5");
}
BENCHMARK(BM_SaveImageWith65535SpreadMarkers)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SaveImageWith65535PiledMarkers(benchmark::State& state) {
  SaveWithMarkers(state, 100, nullptr);
}
BENCHMARK(BM_SaveImageWith65535PiledMarkers)->Iterations(3)->Unit(benchmark::kMillisecond);

// The pane's read bound, as the preview has it.
const QSize kPane(480, 480);

// Plain libjpeg as djpeg runs it: the file read into memory, decoded with libjpeg's defaults at
// eighths/8 of the full size, every row delivered into one reused row.
void LibjpegReducedDecode(const std::string& path, unsigned int eighths) {
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), bytes.size());
  jpeg_read_header(&d, TRUE);
  d.scale_num = eighths;
  d.scale_denom = 8;
  jpeg_start_decompress(&d);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(d.output_width) * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&d, rows, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

QImage QtScaledRead(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  reader.setScaledSize(reader.size().scaled(kPane, Qt::KeepAspectRatio));
  return reader.read();
}

// Runs each of the works in turn, in a rotating order, so that the machine's other load falls
// on all of them alike; gives each one's least thread CPU time.
std::vector<double> BestInTurn(benchmark::State& state,
                               const std::vector<std::function<void()>>& works) {
  std::vector<double> best(works.size(), 1e9);
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < works.size(); ++k) {
      const std::size_t w = (first + k) % works.size();
      const double start = ThreadSeconds();
      works[w]();
      best[w] = std::min(best[w], ThreadSeconds() - start);
    }
    first = (first + 1) % works.size();
  }
  return best;
}

void BM_PreviewJpeg24MP(benchmark::State& state) {
  Setup& s = TheSetup();
  const QString path = QString::fromStdString(s.jpeg_path);
  if (ReadPreviewPicture(path, kPane).image.size() != QSize(480, 320)) {
    return state.SkipWithError("the preview did not show the picture");
  }
  // 6000 x 4000 fits the pane at 480 x 320, which an eighth of it (750 x 500) still covers.
  const std::vector<double> best = BestInTurn(
      state, {[&] { benchmark::DoNotOptimize(ReadPreviewPicture(path, kPane).image.bits()); },
              [&] { LibjpegReducedDecode(s.jpeg_path, 1); },
              [&] { benchmark::DoNotOptimize(QtScaledRead(s.jpeg_path).bits()); }});
  state.counters["preview_cpu_ms"] = best[0] * 1e3;
  state.counters["libjpeg_eighth_cpu_ms"] = best[1] * 1e3;
  state.counters["qt_scaled_read_cpu_ms"] = best[2] * 1e3;
  state.counters["ratio_preview_jpeg_vs_libjpeg_same_scale_max_1p1"] = best[0] / best[1];
  state.counters["ratio_preview_jpeg_vs_qt_scaled_read_max_1"] = best[0] / best[2];
}
BENCHMARK(BM_PreviewJpeg24MP)->Iterations(7)->Unit(benchmark::kMillisecond);

void BM_PreviewBmp24MP(benchmark::State& state) {
  Setup& s = TheSetup();
  const QString path = QString::fromStdString(s.bmp_path);
  if (ReadPreviewPicture(path, kPane).image.size() != QSize(480, 320)) {
    return state.SkipWithError("the preview did not show the picture");
  }
  const std::vector<double> best = BestInTurn(
      state, {[&] { benchmark::DoNotOptimize(ReadPreviewPicture(path, kPane).image.bits()); },
              [&] {
                RasterImage image = LoadBmpFile(s.bmp_path);
                ConvertTo24Bit(image);
                benchmark::DoNotOptimize(image.Data());
              },
              [&] { benchmark::DoNotOptimize(QtScaledRead(s.bmp_path).bits()); }});
  state.counters["preview_cpu_ms"] = best[0] * 1e3;
  state.counters["open_load_cpu_ms"] = best[1] * 1e3;
  // How the preview read a BMP before it had a reader of its own, for comparison only.
  state.counters["qt_scaled_read_cpu_ms"] = best[2] * 1e3;
  state.counters["ratio_preview_bmp_vs_open_load_max_1"] = best[0] / best[1];
}
BENCHMARK(BM_PreviewBmp24MP)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

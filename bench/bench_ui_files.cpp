// The file commands of the window on a 24-megapixel photograph: Open image against reading the
// same JPEG alone, and Save image as BMP with 65535 markers of size 100 against copying the
// picture and writing it without markers.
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
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/ui/ModalDriver.h"
#include "BenchSupport.h"
#include "Unit1.h"
#include "imaging/Bmp.h"
#include "imaging/Jpeg.h"
#include "platform/PictureControl.h"
#include "platform/PictureDialog.h"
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
  std::string save_path;
  std::string plain_path;
  ~Setup() {
    for (const std::string& p : {jpeg_path, save_path, plain_path}) std::remove(p.c_str());
  }
};

Setup& TheSetup() {
  static Setup setup = [] {
    Setup s;
    s.picture = std::filesystem::exists(kPhoto) ? ScaleUp(LoadJpegFile(kPhoto)) : Synthetic();
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string stem = dir + "/tallyspot-bench-files-" + std::to_string(::getpid());
    s.jpeg_path = stem + ".jpg";
    s.save_path = stem + "-saved.bmp";
    s.plain_path = stem + "-plain.bmp";
    SaveJpegFile(s.picture, s.jpeg_path);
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

// Runs a command whose dialog is accepted at once; returns the processor time from the
// acceptance to the end of the command and of `after`.
template <typename Command, typename After>
double TimeAfterDialog(Command command, After after) {
  double start = -1;
  OnNextModal<QFileDialog>([&start](QFileDialog* d) {
    QObject::connect(d, &QDialog::accepted, [&start] { start = ThreadSeconds(); });
    // Through QDialog, where accept() is public; the file dialog's own accept() runs.
    static_cast<QDialog*>(d)->accept();
  });
  command();
  after();
  return start < 0 ? -1 : ThreadSeconds() - start;
}

void BM_OpenImage24MP(benchmark::State& state) {
  Setup& s = TheSetup();
  auto form = MakeForm();
  const QString path = QString::fromStdString(s.jpeg_path);
  double ours = 1e9;
  double load = 1e9;
  for (auto _ : state) {
    form->OpenPictureDialog->SetFileName(path);
    const double seconds = TimeAfterDialog([&] { form->FileOpen1Execute(); },
                                           [&] { form->ScrollBox1->viewport()->repaint(); });
    if (seconds < 0 || !form->windowTitle().startsWith(path)) {
      return state.SkipWithError("the open dialog was not answered");
    }
    ours = std::min(ours, seconds);
    const double start = ThreadSeconds();
    {
      RasterImage image = LoadJpegFile(s.jpeg_path);
      benchmark::DoNotOptimize(image.Data());
    }
    load = std::min(load, ThreadSeconds() - start);
  }
  state.counters["open_command_ms"] = ours * 1e3;
  state.counters["load_jpeg_ms"] = load * 1e3;
  state.counters["ratio_open_vs_load_max_1p15"] = ours / load;
}
BENCHMARK(BM_OpenImage24MP)->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_SaveImageWith65535Markers(benchmark::State& state) {
  Setup& s = TheSetup();
  auto form = MakeForm();
  form->Image1->SetPicture(s.picture);
  QCoreApplication::processEvents();
  std::mt19937 random(7);
  std::uniform_int_distribution<int> x(0, kWidth - 1);
  std::uniform_int_distribution<int> y(0, kHeight - 1);
  for (std::uint32_t i = 0; i < kMaxMarkers; ++i) {
    form->Markers().AddMarker(x(random), y(random), kAllClasses[i % 4], 100,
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
  state.counters["ratio_save_with_markers_max_1p5"] = ours / plain;
}
BENCHMARK(BM_SaveImageWith65535Markers)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

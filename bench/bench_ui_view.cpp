// The picture view under load: repainting an 800 x 600 viewport over a 6000 x 4000 picture
// with 65535 markers against the same repaint without markers, and one drag step, one add and
// one remove at the limit, each with its repaint, against one 60 Hz frame; and scrolling over
// a picture of 300 megapixels (and a gigapixel when asked for, see BigPictures.h) with as many
// markers spread over it.
#include <benchmark/benchmark.h>

#include <time.h>
#include <QApplication>
#include <QScrollBar>

#include <memory>
#include <random>
#include <string>

#include "BenchSupport.h"
#include "BigPictures.h"
#include "Unit1.h"
#include "platform/PictureControl.h"
#include "platform/PictureView.h"

using namespace tallyspot;

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;

// The window at a size whose viewport is 800 x 600, over a big picture, scrolled to its middle.
std::unique_ptr<TForm1> MakeForm() {
  auto form = std::make_unique<TForm1>(32);
  form->Image1->SetPicture(RasterImage(6000, 4000, 24, MakePixel(90, 120, 150)));
  form->show();
  QCoreApplication::processEvents();
  const QSize viewport = form->ScrollBox1->viewport()->size();
  form->resize(form->width() + 800 - viewport.width(), form->height() + 600 - viewport.height());
  QCoreApplication::processEvents();
  form->ScrollBox1->horizontalScrollBar()->setValue(2600);
  form->ScrollBox1->SetVerticalPosition(1700);
  QCoreApplication::processEvents();
  return form;
}

void FillWithMarkers(TForm1& form) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> x(0, 5999);
  std::uniform_int_distribution<int> y(0, 3999);
  for (std::uint32_t i = 0; i < kMaxMarkers; ++i) {
    form.Markers().AddMarker(x(random), y(random), kAllClasses[i % 4], 20, form.PictureRectangle());
  }
  QCoreApplication::processEvents();
}

double SecondsOf(const auto& work) {
  const double start = ThreadSeconds();
  work();
  return ThreadSeconds() - start;
}

void BM_RepaintWithAndWithoutMarkers(benchmark::State& state) {
  auto empty = MakeForm();
  auto full = MakeForm();
  FillWithMarkers(*full);
  QWidget* empty_view = empty->ScrollBox1->viewport();
  QWidget* full_view = full->ScrollBox1->viewport();
  double empty_seconds = 0;
  double full_seconds = 0;
  for (auto _ : state) {
    // Side by side, so both see the same machine load.
    empty_seconds += SecondsOf([&] { empty_view->repaint(); });
    full_seconds += SecondsOf([&] { full_view->repaint(); });
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["repaint_empty_ms"] = empty_seconds / n * 1e3;
  state.counters["repaint_65535_ms"] = full_seconds / n * 1e3;
  state.counters["ratio_repaint_65535_markers_vs_none_max_2"] = full_seconds / empty_seconds;
}
BENCHMARK(BM_RepaintWithAndWithoutMarkers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DragStepAt65535(benchmark::State& state) {
  auto form = MakeForm();
  FillWithMarkers(*form);
  // Drag the newest marker inside the visible area, to and fro, repaint included.
  const int left = 2600 + 300;
  const int top = 1700 + 200;
  form->Markers().MoveMarker(kMaxMarkers, left, top);
  QCoreApplication::processEvents();
  form->ShapeMouseDown(kMaxMarkers, Qt::LeftButton, 5, 5);
  int step = 0;
  double seconds = 0;
  for (auto _ : state) {
    const int dx = (step++ % 40) - 20;
    seconds += SecondsOf([&] {
      form->ShapeMouseMove(kMaxMarkers, Qt::LeftButton, 5 + dx, 5);
      QCoreApplication::processEvents();
    });
  }
  state.counters["step_ms"] = seconds / static_cast<double>(state.iterations()) * 1e3;
  state.counters["ratio_drag_step_vs_frame_max_1"] =
      seconds / static_cast<double>(state.iterations()) / kFrameSeconds;
}
BENCHMARK(BM_DragStepAt65535)->Unit(benchmark::kMillisecond);

void BM_AddAndRemoveAt65535(benchmark::State& state) {
  auto form = MakeForm();
  FillWithMarkers(*form);
  double add_seconds = 0;
  double remove_seconds = 0;
  for (auto _ : state) {
    // Remove the first (every later marker moves down a slot), then add one in view.
    remove_seconds += SecondsOf([&] {
      form->Markers().RemoveMarker(1);
      QCoreApplication::processEvents();
    });
    add_seconds += SecondsOf([&] {
      form->Image1MouseDown(Qt::LeftButton, 3000, 2000);
      form->Image1MouseUp(Qt::LeftButton, 3000, 2000);
      QCoreApplication::processEvents();
    });
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["add_ms"] = add_seconds / n * 1e3;
  state.counters["remove_ms"] = remove_seconds / n * 1e3;
  state.counters["ratio_add_vs_frame_max_1"] = add_seconds / n / kFrameSeconds;
  state.counters["ratio_remove_vs_frame_max_1"] = remove_seconds / n / kFrameSeconds;
}
BENCHMARK(BM_AddAndRemoveAt65535)->Unit(benchmark::kMillisecond);

// Scrolling over a big picture with 65535 markers of size 20 spread over it: a wheel notch, and
// one move of a scroll-bar step (the bar makes its step in a few such moves, each repainted at
// once), each with its repaint of the 800 x 600 viewport, against one 60 Hz frame. The picture
// is a gradient written into every row, so that the rows a repaint reads are real memory, not
// one shared page.
void BM_ScrollOverBigPicture(benchmark::State& state, PictureSize size) {
  auto form = std::make_unique<TForm1>(32);
  {
    RasterImage picture(size.width, size.height, 24);
    for (std::int32_t y = 0; y < size.height; ++y) {
      Pixel* row = picture.Row(y);
      for (std::int32_t x = 0; x < size.width; ++x) {
        row[x] = MakePixel(static_cast<std::uint8_t>(x >> 4), static_cast<std::uint8_t>(y >> 4),
                           static_cast<std::uint8_t>((x + y) >> 6));
      }
    }
    form->Image1->SetPicture(std::move(picture));
  }
  form->show();
  QCoreApplication::processEvents();
  const QSize viewport = form->ScrollBox1->viewport()->size();
  form->resize(form->width() + 800 - viewport.width(), form->height() + 600 - viewport.height());
  QCoreApplication::processEvents();
  std::mt19937 random(7);
  std::uniform_int_distribution<int> x(0, size.width - 1);
  std::uniform_int_distribution<int> y(0, size.height - 1);
  for (std::uint32_t i = 0; i < kMaxMarkers; ++i) {
    form->Markers().AddMarker(x(random), y(random), kAllClasses[i % 4], 20,
                              form->PictureRectangle());
  }
  QScrollBar* bar = form->ScrollBox1->horizontalScrollBar();
  bar->setValue(size.width / 2);
  form->ScrollBox1->SetVerticalPosition(size.height / 2);
  QCoreApplication::processEvents();
  QWidget* view = form->ScrollBox1->viewport();
  double wheel = 0, wheel_worst = 0, step = 0, step_worst = 0;
  int direction = 1;
  for (auto _ : state) {
    const double w = SecondsOf([&] {
      form->ScrollBox1->AddWheelRotation(-120 * direction);
      view->repaint();
    });
    const double s = SecondsOf([&] {
      bar->setValue(bar->value() + direction * bar->singleStep() / 4);
      view->repaint();
    });
    wheel += w;
    step += s;
    wheel_worst = std::max(wheel_worst, w);
    step_worst = std::max(step_worst, s);
    direction = -direction;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["wheel_notch_ms"] = wheel / n * 1e3;
  state.counters["wheel_notch_worst_ms"] = wheel_worst * 1e3;
  state.counters["bar_step_move_ms"] = step / n * 1e3;
  state.counters["bar_step_move_worst_ms"] = step_worst * 1e3;
  state.counters["load_average"] = LoadAverage();
  state.counters[std::string("ratio_wheel_notch_at_") + size.name + "_vs_frame_max_1"] =
      wheel / n / kFrameSeconds;
  state.counters[std::string("ratio_bar_step_move_at_") + size.name + "_vs_frame_max_1"] =
      step / n / kFrameSeconds;
}

const bool kSizesRegistered = [] {
  for (const PictureSize size : {k300MP, kGigapixel}) {
    if (PixelsOf(size) > 500'000'000 && !GigapixelWanted()) continue;
    benchmark::RegisterBenchmark((std::string("BM_ScrollOverBigPicture/") + size.name).c_str(),
                                 BM_ScrollOverBigPicture, size)
        ->Iterations(200)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The picture view under load: repainting an 800 x 600 viewport over a 6000 x 4000 picture
// with 65535 markers against the same repaint without markers, and one drag step, one add and
// one remove at the limit, each with its repaint, against one 60 Hz frame.
#include <benchmark/benchmark.h>

#include <time.h>
#include <QApplication>
#include <QScrollBar>

#include <memory>
#include <random>

#include "BenchSupport.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

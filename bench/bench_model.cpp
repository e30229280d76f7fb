// The marker model at its limit: resizing all 65535 markers and removing the first are linear
// and allocate nothing; adding is constant time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "model/MarkerModel.h"

namespace {
std::size_t allocations = 0;
}  // namespace

// GCC pairs the built-in operator new with free() and warns, not seeing that both are replaced
// here together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts every allocation of the program, so a benchmark can report how many an operation made.
void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

using namespace tallyspot;

namespace {

void Fill(MarkerModel& model, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    model.AddMarker(static_cast<int>(i % 6000), static_cast<int>(i / 6000 * 20), kAllClasses[i % 4],
                    20, {0, 0, 6000, 4000});
  }
}

void BM_ResizeMarkers(benchmark::State& state) {
  MarkerModel model;
  Fill(model, static_cast<std::uint32_t>(state.range(0)));
  int size = 20;
  const std::size_t before = allocations;
  for (auto _ : state) {
    size = size == 20 ? 21 : 20;
    model.ResizeMarkers(size);
  }
  state.counters["allocations"] = static_cast<double>(allocations - before);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ResizeMarkers)->RangeMultiplier(4)->Range(1024, 65535)->Complexity(benchmark::oN);

void BM_RemoveFirstMarker(benchmark::State& state) {
  MarkerModel model;
  Fill(model, static_cast<std::uint32_t>(state.range(0)));
  std::size_t allocated = 0;
  for (auto _ : state) {
    const std::size_t before = allocations;
    model.RemoveMarker(1);
    allocated += allocations - before;
    state.PauseTiming();
    model.AddMarker(10, 10, MarkerClass::R, 20, {0, 0, 6000, 4000});
    state.ResumeTiming();
  }
  state.counters["allocations"] = static_cast<double>(allocated);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RemoveFirstMarker)->RangeMultiplier(4)->Range(1024, 65535)->Complexity(benchmark::oN);

void BM_AddMarker(benchmark::State& state) {
  MarkerModel model;
  Fill(model, static_cast<std::uint32_t>(state.range(0)) - 1);
  std::size_t allocated = 0;
  for (auto _ : state) {
    const std::size_t before = allocations;
    model.AddMarker(10, 10, MarkerClass::G, 20, {0, 0, 6000, 4000});
    allocated += allocations - before;
    model.RemoveLastMarker();
  }
  state.counters["allocations"] = static_cast<double>(allocated);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AddMarker)->RangeMultiplier(4)->Range(1024, 65535)->Complexity(benchmark::o1);

}  // namespace

BENCHMARK_MAIN();

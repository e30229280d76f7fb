// What the benchmark programs measure with, besides Google Benchmark's own clocks.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "imaging/RasterImage.h"

namespace tallyspot {

// CPU time of this thread, the kernel's work for it (page faults, file writes) included. The
// machines that run these share their cores, so wall time says more about the neighbours, and
// the two sides of a ratio would be put aside unequally.
inline double ThreadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The least thread CPU time that f took in so many runs: the run least disturbed by the rest
// of the machine.
template <typename F>
double BestCpuOf(int runs, F f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double start = ThreadSeconds();
    f();
    const double took = ThreadSeconds() - start;
    if (took < best) best = took;
  }
  return best;
}

// A memory figure of this process from /proc/self/status ("VmRSS:", "VmHWM:"), in bytes;
// -1 when the kernel does not give it.
inline std::int64_t ProcStatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0) return std::atoll(line.c_str() + n) * 1024;
  }
  return -1;
}

// Opens a file as Open image does (open, then bring the picture to 24 bits) once per iteration,
// and reports the worst wall time and the worst growth of peak resident memory against the goal
// for a file that claims a huge picture over a few bytes: 0.5 s and 64 MiB. The fastest and
// slowest opens are shown too, as the machine's noise. Writing 5 to clear_refs sets the peak back
// to the present, so each open is measured on its own.
template <typename State, typename Open>
void MeasureHostileOpen(State& state, const Open& open) {
  double fastest = 1e9, slowest = 0, worst_peak = 0;
  for (auto _ : state) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::int64_t before = ProcStatusBytes("VmRSS:");
    timespec start{}, end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    {
      auto image = open();
      ConvertTo24Bit(image);
      ::clock_gettime(CLOCK_MONOTONIC, &end);
      const std::int64_t peak = ProcStatusBytes("VmHWM:");
      if (before < 0 || peak < before) state.SkipWithError("the kernel keeps no resettable peak");
      worst_peak = std::max(worst_peak, static_cast<double>(peak - before));
    }
    const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                           static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
    fastest = std::min(fastest, seconds);
    slowest = std::max(slowest, seconds);
  }
  state.counters["fastest_ms"] = fastest * 1e3;
  state.counters["slowest_ms"] = slowest * 1e3;
  state.counters["peak_growth_mib"] = worst_peak / (1 << 20);
  state.counters["ratio_hostile_open_seconds_vs_half_second_max_1"] = slowest / 0.5;
  state.counters["ratio_hostile_open_peak_vs_64_mib_max_1"] = worst_peak / (64 << 20);
}

}  // namespace tallyspot

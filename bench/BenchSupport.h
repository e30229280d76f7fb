// What the benchmark programs measure with, besides Google Benchmark's own clocks.
#pragma once

#include <time.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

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

}  // namespace tallyspot

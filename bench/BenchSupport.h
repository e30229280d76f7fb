// What the benchmark programs measure with, besides Google Benchmark's own clocks, and the few
// things they ask of the operating system (thread CPU time, resident memory, plain file writes,
// a helper process). The differences between Linux and Windows live here, so that the
// benchmarks themselves read the same on both; where Windows has no cheap equivalent, the
// function says so and the benchmark is skipped with that reason.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>
#else
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "imaging/RasterImage.h"

namespace tallyspot {

// CPU time of this thread, the kernel's work for it (page faults, file writes) included. The
// machines that run these share their cores, so wall time says more about the neighbours, and
// the two sides of a ratio would be put aside unequally.
// Windows counts a thread's time in clock ticks (GetThreadTimes): 15.6 ms on Windows itself,
// 10 ms under Wine, which reads it from Linux's /proc. A figure of a few tens of milliseconds
// is coarse there; the wall-clock figures beside it are not.
inline double ThreadSeconds() {
#ifdef _WIN32
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;  // 100 ns units
#else
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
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

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// This process's id, for naming temporary files.
inline unsigned long ProcessId() {
#ifdef _WIN32
  return ::GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

// ---- Resident memory ----

// Why the peak of one piece of work cannot be measured here: empty where it can.
// Linux sets a process's peak back to the present on request (5 written to
// /proc/self/clear_refs). Windows keeps PeakWorkingSetSize for the process's whole life, so
// within a run of many benchmarks it tells the largest of them all.
inline const char* NoResettablePeak() {
#ifdef _WIN32
  return "Windows keeps no resettable peak of resident memory (PeakWorkingSetSize only grows "
         "over the process's life)";
#else
  return "";
#endif
}

// Sets the peak resident memory back to the present; false where the system cannot.
inline bool ResetPeakResident() {
#ifdef _WIN32
  return false;
#else
  std::ofstream clear_refs("/proc/self/clear_refs");
  return static_cast<bool>(clear_refs << "5" << std::flush);
#endif
}

#ifndef _WIN32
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
#endif

// This process's resident memory now and at its peak, in bytes; -1 when the system does not
// tell.
inline std::int64_t ResidentBytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<std::int64_t>(counters.WorkingSetSize);
#else
  return ProcStatusBytes("VmRSS:");
#endif
}
inline std::int64_t PeakResidentBytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<std::int64_t>(counters.PeakWorkingSetSize);
#else
  return ProcStatusBytes("VmHWM:");
#endif
}

// The growth of resident memory while work runs, measured in a child process so that nothing
// the benchmarks did before sits in freed but resident heap memory that the work could reuse
// unseen. Large blocks come straight from the system there, and the high-water mark is reset
// just before the work. -1 when it cannot be measured; why then says why.
template <typename Work>
std::int64_t PeakGrowthInChild(const Work& work, std::string& why) {
#ifdef _WIN32
  (void)work;
  why = "needs a child process that copies this one (fork), which Windows has not; and Windows "
        "keeps no resettable peak of resident memory";
  return -1;
#else
  int fds[2];
  if (::pipe(fds) != 0) {
    why = "no pipe to the child process";
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    ::malloc_trim(0);
    std::int64_t growth = -1;
    if (ResetPeakResident()) {
      const std::int64_t before = ResidentBytes();
      work();
      const std::int64_t peak = PeakResidentBytes();
      if (before >= 0 && peak >= 0) growth = peak - before;
    }
    [[maybe_unused]] const auto n = ::write(fds[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::int64_t growth = -1;
  if (child < 0 || ::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  if (growth < 0) why = "could not measure resident memory";
  return growth;
#endif
}

// Opens a file as Open image does (open, then bring the picture to 24 bits) once per iteration,
// and reports the worst wall time and the worst growth of peak resident memory against the goal
// for a file that claims a huge picture over a few bytes: 0.5 s and 64 MiB. The fastest and
// slowest opens are shown too, as the machine's noise. The peak is set back to the present
// before each open, so each open is measured on its own. Where the system cannot do that, the
// benchmark is skipped with the reason, and the times it did measure are told in it.
template <typename State, typename Open>
void MeasureHostileOpen(State& state, const Open& open) {
  double fastest = 1e9, slowest = 0, worst_peak = 0;
  bool peak_measured = true;
  for (auto _ : state) {
    peak_measured = ResetPeakResident() && peak_measured;
    const std::int64_t before = ResidentBytes();
    const double start = WallSeconds();
    double end = 0;
    {
      auto image = open();
      ConvertTo24Bit(image);
      end = WallSeconds();
      const std::int64_t peak = PeakResidentBytes();
      if (before < 0 || peak < before) peak_measured = false;
      worst_peak = std::max(worst_peak, static_cast<double>(peak - before));
    }
    const double seconds = end - start;
    fastest = std::min(fastest, seconds);
    slowest = std::max(slowest, seconds);
  }
  if (!peak_measured) {
    const std::string why = std::string(*NoResettablePeak() != '\0'
                                            ? NoResettablePeak()
                                            : "the kernel keeps no resettable peak") +
                            "; the opens took " + std::to_string(fastest * 1e3) + " to " +
                            std::to_string(slowest * 1e3) + " ms";
    state.SkipWithError(why.c_str());
    return;
  }
  state.counters["fastest_ms"] = fastest * 1e3;
  state.counters["slowest_ms"] = slowest * 1e3;
  state.counters["peak_growth_mib"] = worst_peak / (1 << 20);
  state.counters["ratio_hostile_open_seconds_vs_half_second_max_1"] = slowest / 0.5;
  state.counters["ratio_hostile_open_peak_vs_64_mib_max_1"] = worst_peak / (64 << 20);
}

// ---- Side by side with a floor ----

// The machine's load average over the last minute, the noise a figure was measured in; -1
// where the system does not tell.
inline double LoadAverage() {
#ifdef _WIN32
  return -1;
#else
  double load[1];
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
#endif
}

// Which clock a bound is checked on. Thread CPU time is what the neighbours on a shared machine
// disturb least; wall time is what a user waits for, and the only one that sees a disk at work.
enum class Timing { kCpu, kWall };

// What a piece of work that times itself hands back (a command counted from its dialog's
// acceptance, not from its start): its thread CPU and its wall seconds.
struct Timed {
  double cpu = 0;
  double wall = 0;
};

// Runs ours and its floor alternately (either may time itself, handing back Timed), one pair
// a round, each round in the other order, so that whatever else the machine does falls on both
// alike, and puts the bound's ratio (of the least times, the least disturbed runs) under
// ratio_name. Beside it: each side's least CPU time and least and median wall time, and the
// noise: the least, median and greatest ratio of a single round and the load average when the
// rounds ended.
template <typename State, typename Ours, typename Floor>
void SideBySideWithFloor(State& state, const std::string& ratio_name, Timing timing,
                         const Ours& ours, const Floor& floor) {
  std::vector<double> cpu[2], wall[2];
  bool ours_first = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const int side = (k == 0) == ours_first ? 0 : 1;
      const double wall_start = WallSeconds();
      const double cpu_start = ThreadSeconds();
      const auto record = [&](const auto& work) {
        if constexpr (std::is_same_v<decltype(work()), Timed>) {
          const Timed t = work();
          cpu[side].push_back(t.cpu);
          wall[side].push_back(t.wall);
        } else {
          work();
          cpu[side].push_back(ThreadSeconds() - cpu_start);
          wall[side].push_back(WallSeconds() - wall_start);
        }
      };
      if (side == 0) {
        record(ours);
      } else {
        record(floor);
      }
    }
    ours_first = !ours_first;
  }
  if (cpu[0].empty()) return;
  const auto least = [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  };
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const std::vector<double>* bounded = timing == Timing::kCpu ? cpu : wall;
  std::vector<double> rounds;
  for (std::size_t i = 0; i < bounded[0].size(); ++i)
    rounds.push_back(bounded[0][i] / bounded[1][i]);
  state.counters["ours_cpu_ms"] = least(cpu[0]) * 1e3;
  state.counters["floor_cpu_ms"] = least(cpu[1]) * 1e3;
  state.counters["ours_wall_median_ms"] = median(wall[0]) * 1e3;
  state.counters["floor_wall_median_ms"] = median(wall[1]) * 1e3;
  state.counters["ours_wall_best_ms"] = least(wall[0]) * 1e3;
  state.counters["floor_wall_best_ms"] = least(wall[1]) * 1e3;
  state.counters["round_ratio_lo"] = least(rounds);
  state.counters["round_ratio_median"] = median(rounds);
  state.counters["round_ratio_hi"] = *std::max_element(rounds.begin(), rounds.end());
  state.counters["load_average"] = LoadAverage();
  state.counters[ratio_name] = least(bounded[0]) / least(bounded[1]);
}

// ---- Files ----

// A new, empty folder in the system's temporary folder, its name starting with prefix.
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed() ^ (std::uint64_t{ProcessId()} << 32));
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    std::filesystem::path dir = base / (prefix + suffix);
    if (std::filesystem::create_directory(dir)) return dir;
  }
  std::abort();
}

// Writes bytes to a file as a program does with the system's own calls, with nothing of ours
// between: the reference for what writing a file costs. flush: the bytes are flushed to the
// disk before the file is closed, as a save that must survive a crash does.
inline void WritePlain(const std::string& path, const std::vector<std::uint8_t>& bytes,
                       bool flush = false) {
#ifdef _WIN32
  const int wide_size = ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), wide_size);
  const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) std::abort();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &n, nullptr) || n == 0) std::abort();
    done += n;
  }
  if (flush && !::FlushFileBuffers(file)) std::abort();
  ::CloseHandle(file);
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  if (flush && ::fsync(fd) != 0) std::abort();
  ::close(fd);
#endif
}

// ---- A helper process ----

// A program run beside the benchmark that answers each line it is given with a line, such as a
// reference implementation in another language. Linux only: the references are Debian's
// programs, which a Windows build cannot start.
class HelperProcess {
 public:
  // program: its full path; args: its arguments, program's name not included.
  HelperProcess(const std::string& program, const std::vector<std::string>& args) {
#ifdef _WIN32
    (void)args;
    problem_ = program + " is a Linux program of the machine that a Windows build cannot start";
#else
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0) {
      problem_ = "no pipe to " + program;
      return;
    }
    if (::pipe2(from, O_CLOEXEC) != 0) {
      ::close(to[0]);
      ::close(to[1]);
      problem_ = "no pipe from " + program;
      return;
    }
    std::vector<char*> argv;
    std::string name = std::filesystem::path(program).filename().string();
    argv.push_back(name.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to[0], STDIN_FILENO);
      ::dup2(from[1], STDOUT_FILENO);
      ::execv(program.c_str(), argv.data());
      std::printf("error: %s cannot be run\n", program.c_str());
      std::fflush(stdout);
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    ask_ = to[1];
    answers_ = ::fdopen(from[0], "r");
#endif
  }
  ~HelperProcess() {
#ifndef _WIN32
    if (ask_ >= 0) ::close(ask_);  // the helper ends at the end of its input
    if (answers_ != nullptr) std::fclose(answers_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
#endif
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Empty while the helper could be started, else why not.
  const std::string& Problem() const { return problem_; }

  // Sends one line (a newline is added); false when the helper is gone.
  bool Ask(const std::string& line) {
#ifdef _WIN32
    (void)line;
    return false;
#else
    const std::string text = line + "\n";
    return ask_ >= 0 &&
           ::write(ask_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
#endif
  }

  // The next line the helper wrote, without its newline; empty when it wrote none.
  std::string Answer() {
#ifdef _WIN32
    return {};
#else
    std::array<char, 512> line{};
    if (answers_ == nullptr || std::fgets(line.data(), line.size(), answers_) == nullptr) return {};
    std::string text = line.data();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
#endif
  }

 private:
  std::string problem_;
#ifndef _WIN32
  pid_t pid_ = -1;
  int ask_ = -1;
  std::FILE* answers_ = nullptr;
#endif
};

}  // namespace tallyspot

// Asks a running program's windows, as Windows itself does, whether the program still answers:
//   hang_watch <program file name> <stop file> <bound in milliseconds>
// Every 200 ms, each visible top-level window of the program of that file name (Tallyspot.exe)
// that no other window owns is sent WM_NULL with SendMessageTimeout, as the shell does before it
// greys a window out and offers to end its program, and asked IsHungAppWindow, which is what the
// shell's "(Not Responding)" rests on. Runs until the stop file exists, then prints how many
// times it asked and its slowest answer. Prints a line at once for each window it finds and for
// each question that got no answer within the bound or found the window hung:
//   window <handle> <title>
//   timeout <handle> at <ms> after <ms>      SendMessageTimeout gave up: after the bound, or at
//                                            once (SMTO_ABORTIFHUNG) on a window that looks hung
//   noanswer <handle> at <ms> error <code>   it failed otherwise
//   hung <handle> at <ms>                    IsHungAppWindow said so
//   looks <count> slowest <ms> at <ms>       at the end
// A window hidden or gone by the time its answer comes is no failure: the program may close it.
// Exits 1 on wrong arguments, a bound of 0 among them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Search {
  const wchar_t* program;
  std::vector<HWND> windows;
};

// Whether the process is the program of that file name, compared as Windows compares names.
bool IsProgram(DWORD process, const wchar_t* program) {
  const HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  if (!handle) return false;
  wchar_t path[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(std::size(path));
  const bool named = ::QueryFullProcessImageNameW(handle, 0, path, &size) != 0;
  ::CloseHandle(handle);
  if (!named) return false;
  const wchar_t* name = std::wcsrchr(path, L'\\');
  name = name ? name + 1 : path;
  return ::CompareStringOrdinal(name, -1, program, -1, TRUE) == CSTR_EQUAL;
}

BOOL CALLBACK Collect(HWND window, LPARAM parameter) {
  auto& search = *reinterpret_cast<Search*>(parameter);
  if (!::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER)) return TRUE;
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (IsProgram(process, search.program)) search.windows.push_back(window);
  return TRUE;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring Title(HWND window) {
  wchar_t title[512] = L"";
  ::GetWindowTextW(window, title, static_cast<int>(std::size(title)));
  return title;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hang_watch <program file name> <stop file> <bound in ms>\n");
    return 1;
  }
  const wchar_t* program = argv[1];
  const wchar_t* stop = argv[2];
  const UINT bound = static_cast<UINT>(std::wcstoul(argv[3], nullptr, 10));
  // Wine's SendMessageTimeout waits without end for a bound of 0.
  if (bound == 0) {
    std::fprintf(stderr, "hang_watch: the bound must be at least 1 ms\n");
    return 1;
  }
  constexpr double kEvery = 0.2;

  LARGE_INTEGER frequency, origin;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&origin);
  const auto since_start = [&] {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - origin.QuadPart) / frequency.QuadPart;
  };

  std::vector<HWND> known;
  long looks = 0;
  double slowest = 0, slowest_at = 0;
  for (double next = 0; ::GetFileAttributesW(stop) == INVALID_FILE_ATTRIBUTES; next += kEvery) {
    const double wait = next - since_start();
    if (wait > 0) ::Sleep(static_cast<DWORD>(wait * 1000));
    Search search{program, {}};
    ::EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
    for (HWND window : search.windows) {
      bool is_known = false;
      for (HWND k : known) is_known = is_known || k == window;
      if (!is_known) {
        known.push_back(window);
        std::printf("window %p %s\n", static_cast<void*>(window), Utf8(Title(window)).c_str());
      }
      const double asked = since_start();
      DWORD_PTR result = 0;
      ::SetLastError(0);
      const LRESULT sent =
          ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, bound, &result);
      const DWORD error = ::GetLastError();
      const double took = since_start() - asked;
      // A window hidden or destroyed meanwhile is being closed, which the program may do at
      // any time; a hidden window is no longer one the shell would grey out. Under Wine on a
      // display without a window manager, hiding a window holds its thread for up to 2 s (Wine
      // waits for a window manager to take the window back), past the bound.
      if (!::IsWindow(window) || !::IsWindowVisible(window)) continue;
      ++looks;
      if (took > slowest) {
        slowest = took;
        slowest_at = asked;
      }
      if (!sent && error == ERROR_TIMEOUT) {
        std::printf("timeout %p at %.0f after %.0f\n", static_cast<void*>(window), asked * 1000,
                    took * 1000);
      } else if (!sent) {
        std::printf("noanswer %p at %.0f error %lu\n", static_cast<void*>(window), asked * 1000,
                    error);
      }
      if (::IsHungAppWindow(window)) {
        std::printf("hung %p at %.0f\n", static_cast<void*>(window), since_start() * 1000);
      }
    }
    std::fflush(stdout);
  }
  std::printf("looks %ld slowest %.1f at %.0f\n", looks, slowest * 1000, slowest_at * 1000);
  std::fflush(stdout);
  return 0;
}

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// psapi.h needs windows.h before it.
#include <psapi.h>

#include <cstdint>
#include <vector>

#include "../ResidentPages.h"
#include "system/System.h"

namespace tallyspot::testing {

// The working set is what Windows holds of a process in memory: a committed page nobody has
// touched is not in it.
std::size_t ResidentPages(const void* data, std::size_t bytes) {
  const std::uintptr_t page = system::PageSize();
  const auto start = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const std::size_t count =
      (reinterpret_cast<std::uintptr_t>(data) + bytes - start + page - 1) / page;
  std::vector<PSAPI_WORKING_SET_EX_INFORMATION> pages(count);
  for (std::size_t i = 0; i < count; ++i) {
    pages[i].VirtualAddress = reinterpret_cast<void*>(start + i * page);
  }
  if (!::QueryWorkingSetEx(::GetCurrentProcess(), pages.data(),
                           static_cast<DWORD>(pages.size() * sizeof pages[0]))) {
    return SIZE_MAX;
  }
  std::size_t resident = 0;
  for (const auto& p : pages) resident += p.VirtualAttributes.Valid;
  return resident;
}

}  // namespace tallyspot::testing

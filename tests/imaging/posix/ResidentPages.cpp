/*
 * Counts the pages of a memory range that are in RAM, giving SIZE_MAX when mincore fails.
 */
#include "../ResidentPages.h"

#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "system/System.h"

namespace tallyspot::testing {

std::size_t ResidentPages(const void* data, std::size_t bytes) {
  const std::uintptr_t page = system::PageSize();
  // mincore takes only a page-aligned start: with 4096-byte pages, 100 bytes at 0x1ff0 become 4180
  // from 0x1000, two pages.
  const auto start = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const std::size_t length = reinterpret_cast<std::uintptr_t>(data) + bytes - start;
  std::vector<unsigned char> vec((length + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(start), length, vec.data()) != 0) return SIZE_MAX;
  std::size_t resident = 0;
  for (const unsigned char v : vec) resident += v & 1;
  return resident;
}

}  // namespace tallyspot::testing

// Memory for rasters on Windows: large memory comes in pieces that fills replace by shared
// views or fresh pages, and all of it must read as filled and go back whole.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/System.h"

namespace tallyspot {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Fills over whole pieces and parts of pieces, by a colour and by zero, over memory written
// before and over earlier fills, then writes into them: every word reads as the last thing that
// set it, and nothing of the memory stays allocated or mapped once it is freed.
TEST(MemoryWindows, FillsReadBackAndTheMemoryGoesBackWhole) {
  const std::size_t bytes = 24 * kMiB;
  const std::size_t words = bytes / 4;
  auto* data = static_cast<std::uint32_t*>(system::AllocateZeroPages(bytes));
  ASSERT_NE(data, nullptr);
  std::vector<std::uint32_t> expected(words, 0);
  const auto set = [&](std::size_t first, std::size_t count, std::uint32_t value) {
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(first), count, value);
  };
  const auto fill = [&](std::size_t first_byte, std::size_t count_bytes, std::uint32_t value) {
    ASSERT_TRUE(system::FillPages(reinterpret_cast<char*>(data) + first_byte, count_bytes, value));
    set(first_byte / 4, count_bytes / 4, value);
  };
  const auto write = [&](std::size_t word, std::uint32_t value) {
    data[word] = value;
    expected[word] = value;
  };
  const std::size_t page = system::PageSize();
  write(5, 1);
  write(words - 1, 2);
  fill(page, bytes - 2 * page, 0x11223344);  // every whole piece but the first and the last
  write(3 * kMiB / 4 + 7, 3);                // into a view
  fill(3 * kMiB + page, 6 * kMiB, 0);        // over views and parts of them
  write(5 * kMiB / 4, 4);
  fill(2 * kMiB, 4 * kMiB, 0x55667788);  // over fresh pages and a written one
  fill(20 * kMiB, 2 * kMiB, 0);          // a whole view
  for (std::size_t i = 0; i < words; ++i) {
    ASSERT_EQ(data[i], expected[i]) << "word " << i;
  }

  system::FreePages(data, bytes);
  const auto* at = reinterpret_cast<const char*>(data);
  MEMORY_BASIC_INFORMATION info{};
  for (std::size_t offset = 0; offset < bytes; offset += info.RegionSize) {
    ASSERT_NE(::VirtualQuery(at + offset, &info, sizeof info), 0u);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE)) << "offset " << offset;
  }
}

// Memory that is no whole number of pieces is one allocation, filled by writing, or for zero
// by fresh pages.
TEST(MemoryWindows, MemoryOutsidePiecesFillsToo) {
  const std::size_t bytes = 3 * kMiB + 64 * 1024;
  auto* data = static_cast<std::uint32_t*>(system::AllocateZeroPages(bytes));
  ASSERT_NE(data, nullptr);
  std::fill_n(data, bytes / 4, 9u);
  ASSERT_TRUE(system::FillPages(data, bytes, 0xABCDEF01));
  EXPECT_EQ(data[0], 0xABCDEF01u);
  EXPECT_EQ(data[bytes / 4 - 1], 0xABCDEF01u);
  ASSERT_TRUE(system::FillPages(data + 1024, 2 * kMiB, 0));
  EXPECT_EQ(data[1023], 0xABCDEF01u);
  EXPECT_EQ(data[1024], 0u);
  EXPECT_EQ(data[1024 + 2 * kMiB / 4 - 1], 0u);
  EXPECT_EQ(data[1024 + 2 * kMiB / 4], 0xABCDEF01u);
  system::FreePages(data, bytes);
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_NE(::VirtualQuery(data, &info, sizeof info), 0u);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
}

}  // namespace
}  // namespace tallyspot

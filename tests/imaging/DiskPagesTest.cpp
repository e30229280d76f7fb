#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "TempFolder.h"
#include "imaging/Errors.h"
#include "imaging/PixelStore.h"
#include "imaging/RasterImage.h"
#include "system/System.h"

namespace tallyspot {
namespace {

namespace fs = std::filesystem;

bool IsEmpty(const fs::path& folder) {
  return fs::is_empty(folder);
}

std::uint64_t FreeBytes(const fs::path& folder) {
  return fs::space(folder).available;
}

// The memory reads as zeros and keeps what is written, at both ends; the file behind it can be
// opened by nobody while it lives (no name at all on Linux, a file shared with no one on
// Windows) and is gone with it.
TEST(DiskPages, MapsZerosThatKeepWhatIsWrittenAndLeaveNothingBehind) {
  const testing::TempFolder folder("tallyspot-disk-pages");
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  {
    system::DiskPages pages;
    ASSERT_EQ(pages.Map(folder.path().string(), kBytes), 0) << system::LastSystemError();
    ASSERT_NE(pages.data(), nullptr);
    EXPECT_EQ(pages.size(), kBytes);
    auto* bytes = static_cast<unsigned char*>(pages.data());
    for (const std::size_t at : {std::size_t{0}, kBytes / 2, kBytes - 1}) {
      EXPECT_EQ(bytes[at], 0) << at;
      bytes[at] = 0xA5;
    }
    EXPECT_EQ(bytes[0] + bytes[kBytes / 2] + bytes[kBytes - 1], 3 * 0xA5);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
      std::error_code error;
      const std::uintmax_t size = fs::file_size(entry.path(), error);
      // Windows shows the file while it lives, but lets nobody else open it.
      EXPECT_TRUE(error || size == 0 || size == kBytes) << entry.path();
    }
  }
  EXPECT_TRUE(IsEmpty(folder.path()));
}

#ifdef _WIN32
bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
bool UnderWine() {
  return false;
}
#endif

// The whole room is taken before the memory is handed out, so that no write into it can find
// the disk full later; and it is given back when the memory goes.
TEST(DiskPages, TakesItsWholeRoomFirstAndGivesItBack) {
  if (UnderWine()) GTEST_SKIP() << "Wine makes the file sparse: it has no call that takes room";
  const testing::TempFolder folder("tallyspot-disk-pages");
  constexpr std::uint64_t kBytes = std::uint64_t{1} << 30;
  if (FreeBytes(folder.path()) < kBytes + system::kDiskPagesHeadroom + (std::uint64_t{1} << 30)) {
    GTEST_SKIP() << "the disk has too little room for this test";
  }
  const std::uint64_t before = FreeBytes(folder.path());
  {
    system::DiskPages pages;
    ASSERT_EQ(pages.Map(folder.path().string(), kBytes), 0) << system::LastSystemError();
    const std::uint64_t during = FreeBytes(folder.path());
    // Other programs may write meanwhile; three quarters of the room is what this asks.
    EXPECT_GE(before - std::min(before, during), kBytes / 4 * 3)
        << "free before " << before << ", while mapped " << during;
  }
  EXPECT_GT(FreeBytes(folder.path()), before - kBytes / 4);
}

// More than the disk has is refused by the call itself, and nothing stays behind.
TEST(DiskPages, RefusesWhatTheDiskHasNoRoomFor) {
  const testing::TempFolder folder("tallyspot-disk-pages");
  const std::uint64_t free = FreeBytes(folder.path());
  const struct {
    const char* what;
    std::uint64_t bytes;
  } cases[] = {
      {"more than is free", free + (std::uint64_t{1} << 30)},
      {"what is free, which leaves no headroom", free},
  };
  for (const auto& c : cases) {
    if (c.bytes > SIZE_MAX) continue;
    system::DiskPages pages;
    EXPECT_EQ(pages.Map(folder.path().string(), static_cast<std::size_t>(c.bytes)), ENOSPC)
        << c.what;
    EXPECT_EQ(pages.data(), nullptr) << c.what;
    EXPECT_TRUE(IsEmpty(folder.path())) << c.what;
  }
}

// Sets what the stores see of memory and disk while it lives.
class PixelMemoryForTest {
 public:
  PixelMemoryForTest(std::uint64_t (*available)(), std::string (*folder)())
      : old_(SetPixelMemory({available, folder})) {}
  ~PixelMemoryForTest() { SetPixelMemory(old_); }
  PixelMemoryForTest(const PixelMemoryForTest&) = delete;
  PixelMemoryForTest& operator=(const PixelMemoryForTest&) = delete;

 private:
  PixelMemory old_;
};

std::string& ScratchForTest() {
  static std::string folder;
  return folder;
}

std::uint64_t PlentyOfMemory() {
  return std::uint64_t{16} << 30;
}
std::uint64_t LittleMemory() {
  return std::uint64_t{96} << 20;
}
std::string Scratch() {
  return ScratchForTest();
}

// A raster that fits in memory stays there; one that does not lives on disk and behaves as any
// other: zeros at first, fills, copies, pixels that keep their values. Where the disk has no
// room either, the raster is refused with the out-of-memory error.
TEST(DiskPages, RastersGoToDiskOnlyForWantOfMemory) {
  const testing::TempFolder folder("tallyspot-disk-pages");
  ScratchForTest() = folder.path().string();
  constexpr std::int32_t kWidth = 4096, kHeight = 2048;  // 32 MiB
  {
    const PixelMemoryForTest memory(PlentyOfMemory, Scratch);
    const RasterImage image(kWidth, kHeight, 24);
    EXPECT_FALSE(image.OnDisk());
  }
  {
    const PixelMemoryForTest memory(LittleMemory, Scratch);
    RasterImage image(kWidth, kHeight, 24, kWhite);
    ASSERT_TRUE(image.OnDisk());
    EXPECT_EQ(image.At(0, 0), kWhite);
    EXPECT_EQ(image.At(kWidth - 1, kHeight - 1), kWhite);
    image.Set(7, 9, MakePixel(1, 2, 3));
    image.FillRows(100, 200, MakePixel(4, 5, 6));
    const RasterImage copy = image;
    EXPECT_TRUE(copy.OnDisk());
    EXPECT_EQ(copy.At(7, 9), MakePixel(1, 2, 3));
    EXPECT_EQ(copy.At(kWidth - 1, 150), MakePixel(4, 5, 6));
    EXPECT_EQ(copy.At(kWidth - 1, 200), kWhite);
    EXPECT_EQ(std::memcmp(copy.Data(), image.Data(), image.BytesPerLine() * kHeight), 0);
  }
  EXPECT_TRUE(IsEmpty(folder.path()));
  {
    ScratchForTest() = (folder.path() / "missing").string();
    const PixelMemoryForTest memory(LittleMemory, Scratch);
    EXPECT_THROW(RasterImage(kWidth, kHeight, 24), EOutOfMemory);
  }
}

// What the program may take of memory is something, and no more than the machine has.
TEST(DiskPages, AvailableMemoryIsBoundedByTheMachine) {
  const std::uint64_t available = system::AvailableMemoryBytes();
  const std::uint64_t physical = system::PhysicalMemoryBytes();
  EXPECT_GT(available, 0u);
  if (physical != 0) {
    EXPECT_LE(available, physical);
  }
}

}  // namespace
}  // namespace tallyspot

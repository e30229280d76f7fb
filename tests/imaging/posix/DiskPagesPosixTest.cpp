#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "../TempFolder.h"
#include "system/System.h"

namespace tallyspot {
namespace {

namespace fs = std::filesystem;

// A program killed while its memory lives on disk leaves nothing there: the file never had a
// name (or lost it at once).
TEST(DiskPagesPosix, AKilledProgramLeavesNothing) {
  const testing::TempFolder folder("tallyspot-disk-pages");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    system::DiskPages pages;
    if (pages.Map(folder.path().string(), std::size_t{16} << 20) != 0) ::_exit(1);
    static_cast<char*>(pages.data())[0] = 1;
    ::raise(SIGKILL);
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

// A file system in memory would only move the pages from one part of memory to another.
TEST(DiskPagesPosix, RefusesAFolderInMemory) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  system::DiskPages pages;
  EXPECT_EQ(pages.Map("/dev/shm", std::size_t{16} << 20), EXDEV);
  EXPECT_EQ(pages.data(), nullptr);
}

}  // namespace
}  // namespace tallyspot

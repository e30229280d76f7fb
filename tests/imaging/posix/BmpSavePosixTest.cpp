// Saving BMP files where POSIX systems say no: other users' rights, a file size limit standing
// in for a full disk, and a device behind a link.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../BmpFileTest.h"
#include "imaging/Bmp.h"
#include "imaging/Errors.h"

namespace tallyspot {
namespace {

using testing::BmpFileTest;

// Runs the save as an ordinary user: the superuser may write any file, so as root the save
// runs in a child process that gives up its rights first. True when it failed as it should.
bool SaveFailsWithCreateError(const RasterImage& image, const std::string& path) {
  const auto attempt = [&] {
    try {
      SaveBmpFile(image, path);
    } catch (const EFCreateError& e) {
      return std::string(e.what()) == "Cannot create file " + path;
    } catch (...) {
    }
    return false;
  };
  if (::geteuid() != 0) return attempt();
  const pid_t child = ::fork();
  if (child == 0) {
    const bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && attempt();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST_F(BmpFileTest, ReadOnlyTargetIsLeftAsItWas) {
  namespace fs = std::filesystem;
  const std::string path = Path("old.bmp");
  Put(path, {1, 2, 3});
  // The folder stays writable, so only the file's own right to be written stops the save.
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(SaveFailsWithCreateError(RasterImage(2, 2, 24), path));
  EXPECT_EQ(Contents(path), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(BmpFileTest, ReadOnlyFolderTakesNoNewFile) {
  namespace fs = std::filesystem;
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  EXPECT_TRUE(SaveFailsWithCreateError(RasterImage(2, 2, 24), Path("new.bmp")));
  EXPECT_EQ(FilesInFolder(), 0u);
}

// The disk fills up halfway through the save: a file size limit makes the write stop short
// exactly as a full disk would.
TEST_F(BmpFileTest, DiskFullLeavesTheOldFileAsItWas) {
  const std::string path = Path("old.bmp");
  const std::vector<std::uint8_t> old = EncodeBmp(RasterImage(1, 1, 24, kWhite));
  Put(path, old);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    SaveBmpFile(RasterImage(100, 100, 24), path);
  } catch (const EWriteError& e) {
    threw = true;
    EXPECT_STREQ(e.what(), "Stream write error");
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_TRUE(threw);
  EXPECT_EQ(Contents(path), old);
  EXPECT_EQ(FilesInFolder(), 1u);
}

// A save makes a regular file: a device is refused before it is opened, and stays.
TEST_F(BmpFileTest, DeviceIsRefusedUnopened) {
  const std::string path = Path("full.bmp");
  std::filesystem::create_symlink("/dev/full", path);
  try {
    SaveBmpFile(RasterImage(2, 2, 24), path);
    ADD_FAILURE() << "saved onto a device";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + path);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

}  // namespace
}  // namespace tallyspot

#include "imaging/FileIO.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "RasterLimit.h"
#include "imaging/Errors.h"

namespace tallyspot {
namespace {

namespace fs = std::filesystem;

class FileIOTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tallyspot-fileio-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Only the target should be in the folder: a failed write leaves no temporary file behind.
  std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST_F(FileIOTest, ReadsWholeFilesAndFailsWithThePath) {
  Write(Path("a.bin"), std::string("\0\1\2BM", 5));
  EXPECT_EQ(ReadWholeFile(Path("a.bin")), (std::vector<std::uint8_t>{0, 1, 2, 'B', 'M'}));
  Write(Path("empty"), "");
  EXPECT_TRUE(ReadWholeFile(Path("empty")).empty());
  fs::create_symlink(Path("a.bin"), Path("link.bmp"));
  EXPECT_EQ(ReadWholeFile(Path("link.bmp")).size(), 5u);

  // Nothing but regular files: a pipe without a writer would otherwise hold the window until
  // somebody writes to it, and a device would be read until memory runs out.
  ASSERT_EQ(mkfifo(Path("pipe.bmp").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", Path("zero.jpg"));
  for (const std::string& bad : {Path("missing.bmp"), dir_.string(), Path("pipe.bmp"),
                                 Path("zero.jpg"), std::string("/dev/null")}) {
    try {
      ReadWholeFile(bad);
      ADD_FAILURE() << bad;
    } catch (const EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file " + bad);
    }
  }
}

TEST_F(FileIOTest, FileLargerThanTheRasterLimitIsRefusedUnread) {
  Write(Path("big.bmp"), std::string(4097, 'x'));
  RasterLimit limit(4096);
  EXPECT_THROW(InputFile{Path("big.bmp")}, EOutOfMemory);
  Write(Path("fits.bmp"), std::string(4096, 'x'));
  EXPECT_EQ(ReadWholeFile(Path("fits.bmp")).size(), 4096u);
}

TEST_F(FileIOTest, ReplacesAnOldFileWholeAndKeepsItsMode) {
  const std::string target = Path("count.bmp");
  Write(target, "old contents that are longer");
  chmod(target.c_str(), 0640);
  WriteFileReplacing(target, Bytes("new"));
  EXPECT_EQ(Contents(target), "new");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Entries(), 1u);

  WriteFileReplacing(target, {});
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(FileIOTest, WritesThroughALinkToItsTarget) {
  const std::string real = Path("real.bmp");
  Write(real, "old");
  fs::create_symlink(real, Path("link.bmp"));
  WriteFileReplacing(Path("link.bmp"), Bytes("new"));
  EXPECT_TRUE(fs::is_symlink(Path("link.bmp")));
  EXPECT_EQ(Contents(real), "new");
}

TEST_F(FileIOTest, TargetThatCannotBeCreatedGivesCreateError) {
  for (const std::string& bad : {Path("no/such/folder/x.bmp"), dir_.string(), std::string()}) {
    try {
      WriteFileReplacing(bad, Bytes("x"));
      ADD_FAILURE() << bad;
    } catch (const EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file " + bad);
    }
  }
}

TEST_F(FileIOTest, ReadOnlyFileIsLeftAsItWas) {
  const std::string target = Path("locked.bmp");
  Write(target, "precious");
  chmod(target.c_str(), 0444);
  EXPECT_THROW(WriteFileReplacing(target, Bytes("x")), EFCreateError);
  EXPECT_EQ(Contents(target), "precious");
  EXPECT_EQ(Entries(), 1u);
}

// A write that stops short, as on a full disk: the file size limit makes write() fail part way.
TEST_F(FileIOTest, ShortWriteKeepsTheOldFileAndLeavesNoTemporary) {
  const std::string target = Path("count.bmp");
  Write(target, "precious");
  struct rlimit old_limit {};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &small);

  EXPECT_THROW(WriteFileReplacing(target, std::vector<std::uint8_t>(5000, 7)), EWriteError);

  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(Contents(target), "precious");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileIOTest, DeviceIsWrittenInPlace) {
  fs::create_symlink("/dev/full", Path("full.bmp"));
  EXPECT_THROW(WriteFileReplacing(Path("full.bmp"), Bytes("x")), EWriteError);
  EXPECT_TRUE(fs::is_symlink(Path("full.bmp")));
  WriteFileReplacing("/dev/null", Bytes("x"));
}

}  // namespace
}  // namespace tallyspot

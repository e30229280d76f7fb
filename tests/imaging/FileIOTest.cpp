#include "imaging/FileIO.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// ---- Flushing to the disk ----

// What a save asked to be flushed, in order: each file or folder by its path, with what the
// target held at that moment.
struct SyncCall {
  std::string flushed;
  std::string target_then;
  std::uintmax_t size = 0;  // of what was flushed, when a file
};
std::vector<SyncCall>* g_sync_calls = nullptr;
std::string g_sync_target;
int g_fail_sync_with = 0;  // errno for a file flush that fails; 0: none fails

int RecordSync(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  SyncCall call;
  std::error_code error;
  call.flushed = fs::read_symlink(link, error).string();
  std::ifstream in(g_sync_target, std::ios::binary);
  call.target_then = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
  struct stat st {};
  fstat(fd, &st);
  if (S_ISREG(st.st_mode)) call.size = static_cast<std::uintmax_t>(st.st_size);
  g_sync_calls->push_back(call);
  if (g_fail_sync_with != 0 && S_ISREG(st.st_mode)) {
    errno = g_fail_sync_with;
    return -1;
  }
  return 0;
}

class FileIOSyncTest : public FileIOTest {
 protected:
  void SetUp() override {
    FileIOTest::SetUp();
    g_sync_calls = &calls_;
    g_fail_sync_with = 0;
    old_ = SetSyncFunction(RecordSync);
  }
  void TearDown() override {
    SetSyncFunction(old_);
    g_sync_calls = nullptr;
    FileIOTest::TearDown();
  }
  std::vector<SyncCall> calls_;

 private:
  SyncFunction old_ = nullptr;
};

// The new content is on the disk before it takes the old file's name, and the folder is
// flushed once the name is in place; so after a crash at any point the name holds either the
// old file or the new one whole.
TEST_F(FileIOSyncTest, ContentIsFlushedBeforeTheRenameAndTheFolderAfterIt) {
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "replacing a file" : "a new file");
    calls_.clear();
    g_sync_target = Path(exists ? "count.bmp" : "new.bmp");
    if (exists) Write(g_sync_target, "old");
    WriteFileReplacing(g_sync_target, Bytes("the new count"));
    EXPECT_EQ(Contents(g_sync_target), "the new count");
    ASSERT_EQ(calls_.size(), 2u);
    // First the temporary file beside the target, whole, while the target is untouched.
    const fs::path temp = calls_[0].flushed;
    EXPECT_EQ(temp.parent_path(), dir_);
    EXPECT_EQ(temp.filename().string().rfind("." + fs::path(g_sync_target).filename().string(), 0),
              0u)
        << temp;
    EXPECT_EQ(calls_[0].size, 13u);
    EXPECT_EQ(calls_[0].target_then, exists ? "old" : "<none>");
    // Then the folder, with the new file in place.
    EXPECT_EQ(fs::path(calls_[1].flushed), dir_);
    EXPECT_EQ(calls_[1].target_then, "the new count");
  }
}

// A flush that fails is a write that failed: the data may never reach the disk. The old file
// stays, and so does nothing else.
TEST_F(FileIOSyncTest, AFailedFlushKeepsTheOldFile) {
  g_sync_target = Path("count.bmp");
  Write(g_sync_target, "precious");
  g_fail_sync_with = EIO;
  EXPECT_THROW(WriteFileReplacing(g_sync_target, Bytes("new")), EWriteError);
  EXPECT_EQ(Contents(g_sync_target), "precious");
  EXPECT_EQ(Entries(), 1u);
  // A file system that cannot flush at all does not fail the save.
  g_fail_sync_with = EINVAL;
  WriteFileReplacing(g_sync_target, Bytes("new"));
  EXPECT_EQ(Contents(g_sync_target), "new");
}

// ---- Writing in place ----

// Saving to one of several hard links changes the one file they share.
TEST_F(FileIOSyncTest, HardLinkedTargetIsWrittenInPlaceAndKeepsItsLinks) {
  g_sync_target = Path("count.bmp");
  Write(g_sync_target, "old contents, longer than the new");
  fs::create_hard_link(g_sync_target, Path("also.bmp"));
  struct stat before {};
  ASSERT_EQ(stat(g_sync_target.c_str(), &before), 0);

  WriteFileReplacing(g_sync_target, Bytes("new"));

  EXPECT_EQ(Contents(g_sync_target), "new");
  EXPECT_EQ(Contents(Path("also.bmp")), "new");
  struct stat after {};
  ASSERT_EQ(stat(g_sync_target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(Entries(), 2u);
  // The file itself is flushed, with its new content.
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].flushed, g_sync_target);
  EXPECT_EQ(calls_[0].size, 3u);
}

// Saves by a user who may write a file but not add one to its folder. The tests run as root,
// who may write anywhere, so each save runs in a child process as the unprivileged user
// "nobody"; the result comes back as the error's text, or "saved".
std::string SaveAsNobody(const std::string& path, const std::string& text) {
  int fds[2];
  if (pipe(fds) != 0) return "<no pipe>";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string result;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      result = "<cannot drop privileges>";
    } else {
      try {
        WriteFileReplacing(path, Bytes(text));
        result = "saved";
      } catch (const std::exception& e) {
        result = e.what();
      }
    }
    [[maybe_unused]] const auto n = write(fds[1], result.data(), result.size());
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  close(fds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return child > 0 ? result : "<no child>";
}

struct FolderCase {
  const char* name;
  mode_t folder_mode;
  mode_t file_mode;  // 0: no file there yet
  const char* result;
};
void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class FileIOFolderTest : public FileIOTest, public testing::WithParamInterface<FolderCase> {};

TEST_P(FileIOFolderTest, UnprivilegedSaveWritesInPlaceWhereItCannotReplace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user; run as root";
  const FolderCase& c = GetParam();
  // The folder belongs to root; "nobody" gets to it through the test's folder.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const fs::path folder = dir_ / "shared";
  fs::create_directory(folder);
  const std::string target = (folder / "count.bmp").string();
  if (c.file_mode != 0) {
    Write(target, "the count of yesterday");
    ASSERT_EQ(chmod(target.c_str(), c.file_mode), 0);
  }
  ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
  struct stat before {};
  stat(target.c_str(), &before);

  const std::string result = SaveAsNobody(target, "today");
  if (result == "<cannot drop privileges>") GTEST_SKIP() << "cannot become the user nobody here";
  std::string expected = c.result;
  if (expected != "saved") expected += target;
  EXPECT_EQ(result, expected);

  const bool saved = result == "saved";
  EXPECT_EQ(Contents(target), saved              ? "today"
                              : c.file_mode != 0 ? "the count of yesterday"
                                                 : std::string());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), c.file_mode != 0 ? 1 : 0)
      << "a temporary file was left behind";
  if (saved) {
    // The same file, written over: its owner and mode are those it had.
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, c.file_mode);
  }
  chmod(folder.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FileIOFolderTest,
    testing::Values(
        FolderCase{"ReadOnlyFolderWritableFile", 0555, 0666, "saved"},
        // Anyone may add files to a sticky folder, but only a file's owner may replace it.
        FolderCase{"StickyFolderOthersWritableFile", 01777, 0666, "saved"},
        FolderCase{"ReadOnlyFolderReadOnlyFile", 0555, 0644, "Cannot create file "},
        FolderCase{"ReadOnlyFolderNoFile", 0555, 0, "Cannot create file "}),
    [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tallyspot

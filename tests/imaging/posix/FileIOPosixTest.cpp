// Files on POSIX systems: links, pipes, devices and sockets, leases, permissions and other
// users, small disks, and a save killed part way.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "../BlockedWriter.h"
#include "../FileIOTestSupport.h"
#include "imaging/Errors.h"
#include "imaging/FileIO.h"

namespace tallyspot {

namespace testing {

OpenFileFacts FactsOf(system::NativeFile file) {
  OpenFileFacts facts;
  std::error_code error;
  facts.path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file), error);
  struct stat st {};
  fstat(file, &st);
  facts.folder = S_ISDIR(st.st_mode);
  if (S_ISREG(st.st_mode)) facts.size = static_cast<std::uintmax_t>(st.st_size);
  return facts;
}

}  // namespace testing

namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::FileIOTest;

// Links are followed to a regular file; pipes and devices, also behind a link, are refused.
TEST_F(FileIOTest, ReadsThroughLinksAndRefusesWhatIsNotARegularFile) {
  Write(Path("a.bin"), "BM");
  fs::create_symlink(Path("a.bin"), Path("link.bmp"));
  EXPECT_EQ(ReadWholeFile(Path("link.bmp")).size(), 2u);

  // Nothing but regular files: a pipe without a writer would otherwise hold the window until
  // somebody writes to it, and a device would be read until memory runs out.
  ASSERT_EQ(mkfifo(Path("pipe.bmp").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", Path("zero.jpg"));
  for (const std::string& bad : {Path("pipe.bmp"), Path("zero.jpg"), std::string("/dev/null")}) {
    try {
      ReadWholeFile(bad);
      ADD_FAILURE() << bad;
    } catch (const EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file " + bad);
    }
  }
}

// Opening a pipe for reading lets a program waiting to write to it go on, and what it writes is
// then lost: a pipe is refused before it is opened.
TEST_F(FileIOTest, APipeIsRefusedWithoutLettingItsWriterGoOn) {
  const testing::BlockedWriter writer(Path("pipe.bmp"));
  ASSERT_TRUE(writer.Ready());
  EXPECT_THROW(ReadWholeFile(Path("pipe.bmp")), EFOpenError);
  EXPECT_THROW(InputFile{Path("pipe.bmp")}, EFOpenError);
  EXPECT_TRUE(writer.StillWaiting());
}

// A file server that holds a lease on a file (Samba with kernel oplocks, an NFS delegation)
// makes an open that may not wait fail with EWOULDBLOCK; the file opens once the lease is
// given back.
TEST_F(FileIOTest, AFileUnderALeaseIsReadOnceTheLeaseIsGivenBack) {
  const std::string path = Path("leased.jpg");
  Write(path, "leased");
  const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // The holder is told of the open by SIGIO, which would otherwise end the test.
  auto* old_handler = std::signal(SIGIO, SIG_IGN);
  if (fcntl(holder, F_SETLEASE, F_WRLCK) != 0) {
    const int error = errno;
    close(holder);
    std::signal(SIGIO, old_handler);
    GTEST_SKIP() << "no lease on this file system: " << std::strerror(error);
  }
  auto read = std::async(std::launch::async, [&] { return ReadWholeFile(path); });
  // The open asks for the lease; the holder gives it back, as a server does once it has
  // flushed what it holds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fcntl(holder, F_GETLEASE) == F_WRLCK && std::chrono::steady_clock::now() < deadline &&
         read.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  fcntl(holder, F_SETLEASE, F_UNLCK);
  close(holder);
  std::vector<std::uint8_t> bytes;
  EXPECT_NO_THROW(bytes = read.get());
  EXPECT_EQ(bytes, Bytes("leased"));
  std::signal(SIGIO, old_handler);
}

TEST_F(FileIOTest, ReplacementKeepsTheOldFilesMode) {
  const std::string target = Path("count.bmp");
  Write(target, "old contents that are longer");
  chmod(target.c_str(), 0640);
  WriteFileReplacing(target, Bytes("new"));
  EXPECT_EQ(Contents(target), "new");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileIOTest, WritesThroughALinkToItsTarget) {
  const std::string real = Path("real.bmp");
  Write(real, "old");
  fs::create_symlink(real, Path("link.bmp"));
  WriteFileReplacing(Path("link.bmp"), Bytes("new"));
  EXPECT_TRUE(fs::is_symlink(Path("link.bmp")));
  EXPECT_EQ(Contents(real), "new");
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

// The user's message stays the one the program always gave, whatever the system said; the
// system's own reason goes to the diagnostic output beside it. A refusal of the program's own (a
// folder where a picture was to be) has no system reason and adds nothing there.
TEST_F(FileIOTest, TheSystemsReasonIsWrittenBesideTheMessage) {
  Write(Path("file"), "x");
  fs::create_directory(Path("folder.bmp"));
  const std::string inside = Path("file") + "/count.bmp";
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string message;
    std::string diagnostic;
  };
  const Case cases[] = {
      {"opening a file whose folder is a file", [&] { ReadWholeFile(inside); },
       "Cannot open file " + inside,
       "tallyspot: Cannot open file " + inside + ": stat(\"" + inside +
           "\"): Not a directory (errno 20)\n"},
      {"saving into a file whose folder is a file", [&] { WriteFileReplacing(inside, Bytes("x")); },
       "Cannot create file " + inside,
       "tallyspot: Cannot create file " + inside + ": open O_TMPFILE(\"" + Path("file") +
           "\"): Not a directory (errno 20)\n"},
      {"saving over a folder", [&] { WriteFileReplacing(Path("folder.bmp"), Bytes("x")); },
       "Cannot create file " + Path("folder.bmp"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    std::string message;
    try {
      c.run();
    } catch (const Exception& e) {
      message = e.what();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.diagnostic);
    EXPECT_EQ(message, c.message);
  }
}

// A save makes a regular file. A pipe with no reader would hold the save in its open for good;
// a device or a socket is no place for a picture. Each is refused as a folder is, before it is
// opened, and stays as it was.
TEST_F(FileIOTest, OnlyRegularFilesAreSavedTo) {
  ASSERT_EQ(mkfifo(Path("pipe.bmp").c_str(), 0600), 0);
  // Should the pipe be opened after all, it takes the bytes here rather than hang the test.
  const int reader = open(Path("pipe.bmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fs::create_symlink("/dev/null", Path("null.bmp"));
  fs::create_symlink("/dev/full", Path("full.jpg"));
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = Path("socket.bmp");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  for (const std::string& target : {Path("pipe.bmp"), Path("null.bmp"), Path("full.jpg"),
                                    std::string("/dev/null"), socket_path}) {
    try {
      WriteFileReplacing(target, Bytes("x"));
      ADD_FAILURE() << target;
    } catch (const EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file " + target);
    }
  }
  char got = 0;
  EXPECT_EQ(read(reader, &got, 1), 0) << "the pipe was written to";
  close(reader);
  close(sock);
  EXPECT_TRUE(fs::is_fifo(Path("pipe.bmp")));
  EXPECT_TRUE(fs::is_symlink(Path("null.bmp")));
  EXPECT_TRUE(fs::is_symlink(Path("full.jpg")));
  EXPECT_TRUE(fs::is_socket(socket_path));
  EXPECT_EQ(Entries(), 4u) << "a temporary file was left behind";
}

// ---- Other users ----

// Saves by a user who may write a file but not add one to its folder. The tests run as root,
// who may write anywhere, so each save runs in a child process as the unprivileged user
// "nobody"; the result comes back as the error's text, or "saved".
std::string Save(const std::string& path, const std::string& text) {
  try {
    WriteFileReplacing(path, Bytes(text));
    return "saved";
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string SaveAsNobody(const std::string& path, const std::string& text) {
  int fds[2];
  if (pipe(fds) != 0) return "<no pipe>";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const std::string result =
        setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0
            ? "<cannot drop privileges>"
            : Save(path, text);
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

class FileIOFolderTest : public FileIOTest, public ::testing::WithParamInterface<FolderCase> {};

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
    ::testing::Values(
        FolderCase{"ReadOnlyFolderWritableFile", 0555, 0666, "saved"},
        // Anyone may add files to a sticky folder, but only a file's owner may replace it.
        FolderCase{"StickyFolderOthersWritableFile", 01777, 0666, "saved"},
        FolderCase{"ReadOnlyFolderReadOnlyFile", 0555, 0644, "Cannot create file "},
        FolderCase{"ReadOnlyFolderNoFile", 0555, 0, "Cannot create file "}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

// ---- Room for a write in place ----

constexpr std::size_t kSmallDisk = 256 * 1024;

// Mounts a tmpfs of the given size on the folder, in a mount namespace of the test's own, so
// that nothing outside sees it and it goes away with the process. False where mounting is not
// allowed (as in many containers).
bool MountSmallDisk(const fs::path& at, std::size_t bytes) {
  static const bool own_namespace =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  return own_namespace &&
         mount("tallyspot-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// Which way the save is driven to write in place.
enum class InPlace { kHardLinks, kReadOnlyFolder, kStickyFolder };

struct RoomCase {
  const char* name;
  InPlace target;
  bool room;
};
void PrintTo(const RoomCase& c, std::ostream* os) {
  *os << c.name;
}

// What a file holds, told briefly: long contents make unreadable failure messages.
std::string Summary(const std::string& contents) {
  return std::to_string(contents.size()) + " bytes from '" + contents.substr(0, 4) + "'";
}

class FileIORoomTest : public FileIOTest, public ::testing::WithParamInterface<RoomCase> {
 protected:
  void SetUp() override {
    FileIOTest::SetUp();
    // The folders below belong to root; "nobody" gets to them through the test's folder.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    disk_ = dir_ / "disk";
    fs::create_directory(disk_);
    mounted_ = MountSmallDisk(disk_, kSmallDisk);
  }
  void TearDown() override {
    if (old_reserve_ != nullptr) SetReserveFunction(old_reserve_);
    if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
    FileIOTest::TearDown();
  }
  // Plays a full disk where no small one could be mounted, or a file system that cannot
  // reserve.
  void ReplaceReservation(ReserveFunction reserve) { old_reserve_ = SetReserveFunction(reserve); }
  static int NoRoom(system::NativeFile, std::uint64_t) { return ENOSPC; }

  fs::path disk_;
  bool mounted_ = false;

 private:
  ReserveFunction old_reserve_ = nullptr;
};

// Where the target is written in place, a disk too full for the new content fails the save
// before a byte of the old file is touched, under every name it has; with room enough the new
// content is under every name. No temporary file stays either way.
TEST_P(FileIORoomTest, AFullDiskFailsTheSaveWithTheOldFileWhole) {
  const RoomCase& c = GetParam();
  const bool as_nobody = c.target != InPlace::kHardLinks;
  if (as_nobody && geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const fs::path folder = disk_ / "shared";
  fs::create_directory(folder);
  const std::string target = (folder / "count.bmp").string();
  const std::string old_content(40 * 1024, 'o');
  Write(target, old_content);
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  std::vector<std::string> names{target};
  if (c.target == InPlace::kHardLinks) {
    names.push_back((folder / "also.bmp").string());
    fs::create_hard_link(target, names.back());
  }
  const mode_t folder_mode = c.target == InPlace::kReadOnlyFolder ? 0555
                             : c.target == InPlace::kStickyFolder ? 01777
                                                                  : 0755;
  ASSERT_EQ(chmod(folder.c_str(), folder_mode), 0);
  // More than the old file, and well within the small disk; or more than the whole of it.
  const std::string new_content(c.room ? 100 * 1024 : 2 * kSmallDisk, 'n');
  if (!mounted_ && !c.room) ReplaceReservation(NoRoom);

  const std::string result =
      as_nobody ? SaveAsNobody(target, new_content) : Save(target, new_content);
  if (result == "<cannot drop privileges>") GTEST_SKIP() << "cannot become the user nobody here";
  EXPECT_EQ(result, c.room ? "saved" : "Stream write error")
      << (mounted_ ? "on a small tmpfs" : "with no room reported");
  for (const std::string& name : names) {
    const std::string now = Contents(name);
    EXPECT_TRUE(now == (c.room ? new_content : old_content)) << name << " holds " << Summary(now);
  }
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {})),
            names.size())
      << "a temporary file was left behind";
  chmod(folder.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FileIORoomTest,
    ::testing::Values(RoomCase{"HardLinksRoomEnough", InPlace::kHardLinks, true},
                      RoomCase{"HardLinksRoomShort", InPlace::kHardLinks, false},
                      RoomCase{"ReadOnlyFolderRoomEnough", InPlace::kReadOnlyFolder, true},
                      RoomCase{"ReadOnlyFolderRoomShort", InPlace::kReadOnlyFolder, false},
                      RoomCase{"StickyFolderRoomEnough", InPlace::kStickyFolder, true},
                      RoomCase{"StickyFolderRoomShort", InPlace::kStickyFolder, false}),
    [](const ::testing::TestParamInfo<RoomCase>& info) { return info.param.name; });

// ---- A save cut short ----

// A save killed before its new file takes the target's name leaves the old file, or no file,
// and nothing else: the new content lives in a file with no name until then. The save runs in
// a child process whose producer stops after a first piece and waits to be killed.
TEST_F(FileIOTest, ASaveKilledBeforeTheRenameLeavesNoTemporaryFile) {
  const int probe = open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "the temporary folder's file system has no unnamed files";
  close(probe);
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "replacing a file" : "a new file");
    const std::string target = Path(exists ? "count.bmp" : "new.bmp");
    if (exists) Write(target, "old");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      WriteFileReplacingInPieces(target, 10, [&](const ByteSink& sink) {
        sink(Bytes("first"));
        [[maybe_unused]] const auto n = write(ready[1], "x", 1);
        for (;;) pause();
      });
      _exit(1);
    }
    close(ready[1]);
    char got = 0;
    const bool started = read(ready[0], &got, 1) == 1;
    close(ready[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(started);
    EXPECT_EQ(Entries(), exists ? 1u : 0u) << "a temporary file was left behind";
    if (exists) {
      EXPECT_EQ(Contents(target), "old");
    }
    fs::remove(target);
  }
}

}  // namespace
}  // namespace tallyspot

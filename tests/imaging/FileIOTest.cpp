// Reading and writing files whole, on every system: the refusals, the replacement that keeps
// the old file until the new one is whole, the flushes, and writing in place.
#include "imaging/FileIO.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "FileIOTestSupport.h"
#include "RasterLimit.h"
#include "imaging/Errors.h"

namespace tallyspot {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::FileIOTest;
using testing::PathOf;

TEST_F(FileIOTest, ReadsWholeFilesAndFailsWithThePath) {
  Write(Path("a.bin"), std::string("\0\1\2BM", 5));
  EXPECT_EQ(ReadWholeFile(Path("a.bin")), (std::vector<std::uint8_t>{0, 1, 2, 'B', 'M'}));
  Write(Path("empty"), "");
  EXPECT_TRUE(ReadWholeFile(Path("empty")).empty());
  for (const std::string& bad : {Path("missing.bmp"), testing::Utf8(dir_), std::string()}) {
    try {
      ReadWholeFile(bad);
      ADD_FAILURE() << bad;
    } catch (const EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file " + bad);
    }
  }
}

// A file held whole may be no larger than a raster; one read piece by piece may.
TEST_F(FileIOTest, OnlyAFileHeldWholeIsHeldToTheRasterLimit) {
  Write(Path("big.bmp"), std::string(4097, 'x'));
  RasterLimit limit(4096);
  EXPECT_THROW(ReadWholeFile(Path("big.bmp")), EOutOfMemory);
  EXPECT_EQ(InputFile{Path("big.bmp")}.Size(), 4097u);
  Write(Path("fits.bmp"), std::string(4096, 'x'));
  EXPECT_EQ(ReadWholeFile(Path("fits.bmp")).size(), 4096u);
}

TEST_F(FileIOTest, ReplacesAnOldFileWhole) {
  const std::string target = Path("count.bmp");
  Write(target, "old contents that are longer");
  WriteFileReplacing(target, Bytes("new"));
  EXPECT_EQ(Contents(target), "new");
  EXPECT_EQ(Entries(), 1u);

  WriteFileReplacing(target, {});
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(Entries(), 1u);
}

// Names in any script, in folders named in any script, are read and written as they are.
TEST_F(FileIOTest, NamesInAnyScriptAreReadAndWritten) {
  const std::string folder = Path("Ελληνικά/Кириллица/中文");
  fs::create_directories(PathOf(folder));
  const std::string target = folder + "/Zählung – 計數.bmp";
  WriteFileReplacing(target, Bytes("first"));
  EXPECT_EQ(ReadWholeFile(target), Bytes("first"));
  WriteFileReplacing(target, Bytes("second"));
  EXPECT_EQ(Contents(target), "second");
  EXPECT_EQ(EntriesIn(PathOf(folder)), 1u);
}

// A name as long as the file system takes (255 bytes, or UTF-16 units on Windows) can be opened,
// so a file of that name can be saved anew and saved over, though the temporary file beside it
// would have a longer name if it carried the whole of it.
TEST_F(FileIOTest, NamesUpToTheLongestAreSavedAnewAndOver) {
  for (std::size_t length = 246; length <= 255; ++length) {
    SCOPED_TRACE("a name of " + std::to_string(length));
    const std::string target = Path(std::string(length - 4, 'n') + ".bmp");
    EXPECT_NO_THROW(WriteFileReplacing(target, Bytes("first")));
    EXPECT_EQ(Contents(target), "first");
    EXPECT_NO_THROW(WriteFileReplacing(target, Bytes("second")));
    EXPECT_EQ(Contents(target), "second");
    EXPECT_EQ(Entries(), 1u);
    fs::remove(PathOf(target));
  }
}

TEST_F(FileIOTest, TargetThatCannotBeCreatedGivesCreateError) {
  for (const std::string& bad :
       {Path("no/such/folder/x.bmp"), testing::Utf8(dir_), std::string()}) {
    try {
      WriteFileReplacing(bad, Bytes("x"));
      ADD_FAILURE() << bad;
    } catch (const EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file " + bad);
    }
  }
}

// No write permission for anyone (on Windows, the read-only attribute) protects a file from the
// user's own saves.
TEST_F(FileIOTest, ReadOnlyFileIsLeftAsItWas) {
  const std::string target = Path("locked.bmp");
  Write(target, "precious");
  fs::permissions(PathOf(target),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_THROW(WriteFileReplacing(target, Bytes("x")), EFCreateError);
  fs::permissions(PathOf(target), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(Contents(target), "precious");
  EXPECT_EQ(Entries(), 1u);
}

// ---- Flushing to the disk ----

// What a save asked to be flushed, in order, with what the target held at that moment.
struct SyncCall {
  testing::OpenFileFacts flushed;
  std::string target_then;
};
std::vector<SyncCall>* g_sync_calls = nullptr;
std::string g_sync_target;
int g_fail_sync_with = 0;  // error for a file flush that fails; 0: none fails

int RecordSync(system::NativeFile file) {
  SyncCall call;
  call.flushed = testing::FactsOf(file);
  std::ifstream in(PathOf(g_sync_target), std::ios::binary);
  call.target_then = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
  g_sync_calls->push_back(call);
  return call.flushed.folder ? 0 : g_fail_sync_with;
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
    // First a file beside the target, whole, while the target is untouched.
    const testing::OpenFileFacts& temporary = calls_[0].flushed;
    EXPECT_FALSE(temporary.folder);
    EXPECT_TRUE(fs::equivalent(temporary.path.parent_path(), dir_)) << temporary.path;
    EXPECT_NE(temporary.path.filename(), PathOf(g_sync_target).filename());
    EXPECT_EQ(temporary.size, 13u);
    EXPECT_EQ(calls_[0].target_then, exists ? "old" : "<none>");
    // Then the folder, with the new file in place.
    EXPECT_TRUE(calls_[1].flushed.folder);
    EXPECT_TRUE(fs::equivalent(calls_[1].flushed.path, dir_)) << calls_[1].flushed.path;
    EXPECT_EQ(calls_[1].target_then, "the new count");
    EXPECT_EQ(Entries(), exists ? 1u : 2u) << "a temporary file was left behind";
  }
}

// A flush that fails is a write that failed: the data may never reach the disk. The old file
// stays, and so does nothing else. An error the system layer has no name for is not taken for
// a failed write: the new file was not made. A file system that cannot flush at all does not
// fail the save.
TEST_F(FileIOSyncTest, AFailedFlushKeepsTheOldFile) {
  g_sync_target = Path("count.bmp");
  struct Case {
    int error;
    std::string outcome;
  };
  for (const Case& c :
       {Case{EIO, "Stream write error"},
        Case{system::kOtherError, "Cannot create file " + g_sync_target}, Case{EINVAL, "saved"}}) {
    SCOPED_TRACE(c.error);
    Write(g_sync_target, "precious");
    g_fail_sync_with = c.error;
    std::string outcome = "saved";
    try {
      WriteFileReplacing(g_sync_target, Bytes("new"));
    } catch (const Exception& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(Contents(g_sync_target), c.outcome == "saved" ? "new" : "precious");
    EXPECT_EQ(Entries(), 1u);
  }
}

// ---- Writing in place ----

// Saving to one of several hard links changes the one file they share.
TEST_F(FileIOSyncTest, HardLinkedTargetIsWrittenInPlaceAndKeepsItsLinks) {
  g_sync_target = Path("count.bmp");
  Write(g_sync_target, "old contents, longer than the new");
  fs::create_hard_link(PathOf(g_sync_target), PathOf(Path("also.bmp")));

  WriteFileReplacing(g_sync_target, Bytes("new"));

  EXPECT_EQ(Contents(g_sync_target), "new");
  EXPECT_EQ(Contents(Path("also.bmp")), "new");
  // Still one file under both names.
  EXPECT_TRUE(fs::equivalent(PathOf(g_sync_target), PathOf(Path("also.bmp"))));
  EXPECT_EQ(Entries(), 2u);
  // The file itself is flushed, with its new content.
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(fs::equivalent(calls_[0].flushed.path, PathOf(g_sync_target)));
  EXPECT_EQ(calls_[0].flushed.size, 3u);
}

int NoRoom(system::NativeFile, std::uint64_t) {
  return ENOSPC;
}
int CannotReserve(system::NativeFile, std::uint64_t) {
  return EOPNOTSUPP;
}
int UnnamedError(system::NativeFile, std::uint64_t) {
  return system::kOtherError;
}

struct ReserveCase {
  const char* name;
  ReserveFunction reserve;
  const char* outcome;
};

// Where a file is written in place, a disk with no room for the new content fails the save
// before a byte of the old file is touched, under every name it has; so does an error the
// system layer has no name for, which is not taken for a failed write. A file system that
// cannot reserve room at all still takes the save, as before. The reservation stands in for
// the disk.
TEST_F(FileIOTest, AWriteInPlaceGoesAheadOnlyWhereTheRoomIsReserved) {
  const std::string target = Path("count.bmp");
  const std::string old_content = "old contents, shorter than the new";
  const std::string new_content(1000, 'n');
  for (const ReserveCase& c : {ReserveCase{"no room", NoRoom, "Stream write error"},
                               ReserveCase{"an unnamed error", UnnamedError, "Cannot create file"},
                               ReserveCase{"cannot reserve", CannotReserve, "saved"}}) {
    SCOPED_TRACE(c.name);
    fs::remove(PathOf(Path("also.bmp")));
    Write(target, old_content);
    fs::create_hard_link(PathOf(target), PathOf(Path("also.bmp")));
    const ReserveFunction old = SetReserveFunction(c.reserve);
    std::string outcome = "saved";
    try {
      WriteFileReplacing(target, Bytes(new_content));
    } catch (const Exception& e) {
      outcome = e.what();
    }
    SetReserveFunction(old);
    EXPECT_EQ(outcome.substr(0, std::string(c.outcome).size()), c.outcome);
    const bool saved = outcome == "saved";
    for (const std::string& name : {target, Path("also.bmp")}) {
      EXPECT_TRUE(Contents(name) == (saved ? new_content : old_content)) << name;
    }
    EXPECT_EQ(Entries(), 2u);
  }
}

}  // namespace
}  // namespace tallyspot

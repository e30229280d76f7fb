// Files on Windows: device names, other programs' sharing and passing holds, ReplaceFileW
// failing part way, errors the system layer has no name for, paths longer than MAX_PATH, and a
// save killed part way.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../FileIOTestSupport.h"
#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "system/SystemWindowsHooks.h"

namespace tallyspot {

namespace testing {

OpenFileFacts FactsOf(system::NativeFile file) {
  OpenFileFacts facts;
  std::wstring name(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  name.resize(n < name.size() ? n : 0);
  if (name.rfind(L"\\\\?\\", 0) == 0) name.erase(0, 4);
  facts.path = name;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file, &info)) {
    facts.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!facts.folder) facts.size = (std::uintmax_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  }
  return facts;
}

}  // namespace testing

namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::FileIOTest;
using testing::PathOf;
using testing::Utf8;

std::wstring Wide(const std::string& utf8) {
  return PathOf(utf8).wstring();
}

// What a read and a save of a name came to: "read" or "saved", or the error's message.
std::string Read(const std::string& path) {
  try {
    ReadWholeFile(path);
    return "read";
  } catch (const std::exception& e) {
    return e.what();
  }
}
std::string Save(const std::string& path, const std::string& text) {
  try {
    WriteFileReplacing(path, Bytes(text));
    return "saved";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The names Windows gives its devices are devices in every folder, whatever follows them: each
// is refused before it is opened (opening CON for reading would wait for the keyboard), and
// nothing is made in the folder.
TEST_F(FileIOTest, DeviceNamesAreRefusedUnopened) {
  const std::string folder = Utf8(dir_);
  std::vector<std::string> names;
  for (const char* name : {"NUL", "nul.bmp", "CON", "con.tar.gz", "Aux .bmp", "PRN. . .", "COM1",
                           "com9.jpg", "LPT1.bmp", "CONIN$", "NUL:stream"}) {
    names.push_back(folder + "\\" + name);
  }
  names.push_back(folder + "/com1.jpg");
  names.push_back("NUL");
  names.push_back("\\\\.\\pipe\\tallyspot-no-such-pipe");
  names.push_back("\\\\.\\C:");
  names.push_back("\\\\?\\GLOBALROOT\\Device\\Null");
  for (const std::string& name : names) {
    EXPECT_EQ(Read(name), "Cannot open file " + name);
    EXPECT_EQ(Save(name, "x"), "Cannot create file " + name);
  }
  EXPECT_EQ(Entries(), 0u);
}

// A pipe is never opened: opening it would connect to the program that serves it.
TEST_F(FileIOTest, APipeIsRefusedWithoutConnectingToItsServer) {
  const std::wstring pipe =
      L"\\\\.\\pipe\\tallyspot-test-" + std::to_wstring(::GetCurrentProcessId());
  const HANDLE server = ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                           PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  OVERLAPPED waiting{};
  waiting.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::ConnectNamedPipe(server, &waiting);
  const std::string name = Utf8(fs::path(pipe));
  EXPECT_EQ(Read(name), "Cannot open file " + name);
  EXPECT_EQ(Save(name, "x"), "Cannot create file " + name);
  EXPECT_EQ(::WaitForSingleObject(waiting.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "a client connected to the pipe";
  ::CloseHandle(server);
  ::CloseHandle(waiting.hEvent);
}

struct SharingCase {
  const char* name;
  DWORD share;  // what the other program lets others do
  bool read;
  bool saved;
};

// A picture another program holds open is read as long as it lets others read, and saved as
// long as it lets others write and delete; otherwise, once the program has been waited for a
// while, the save is refused and the file stays as it was.
TEST_F(FileIOTest, FilesOtherProgramsHoldOpenAreReadAndSavedAsTheyShareThem) {
  const SharingCase cases[] = {
      {"sharing nothing", 0, false, false},
      {"sharing reading", FILE_SHARE_READ, true, false},
      {"sharing everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true, true},
  };
  for (const SharingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Path("held.bmp");
    Write(target, "precious");
    const HANDLE holder = ::CreateFileW(Wide(target).c_str(), GENERIC_READ, c.share, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Read(target), c.read ? "read" : "Cannot open file " + target);
    EXPECT_EQ(Save(target, "new"), c.saved ? "saved" : "Cannot create file " + target);
    ::CloseHandle(holder);
    EXPECT_EQ(Contents(target), c.saved ? "new" : "precious");
    EXPECT_EQ(Entries(), 1u) << "a temporary file was left behind";
  }
}

// ---- Other programs' passing holds ----

// Another process holding a file (hold_file.exe, built beside this program): by name, sharing
// nothing, or through a handle of this program's that it inherits, sharing what that handle
// shares. The hold has begun once the object is made, and ends with it at the latest.
class Holder {
 public:
  Holder(const std::wstring& file, DWORD milliseconds, HANDLE inherit = nullptr) {
    static int count = 0;
    const std::wstring event_name = L"Local\\tallyspot-held-" +
                                    std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(++count);
    const HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    std::wstring program(32768, L'\0');
    program.resize(
        ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
    program = program.substr(0, program.rfind(L'\\') + 1) + L"hold_file.exe";
    std::wstring command = L"\"" + program + L"\" \"" + (file.empty() ? L"-" : file) + L"\" " +
                           std::to_wstring(milliseconds) + L" " + event_name;
    if (inherit != nullptr)
      ::SetHandleInformation(inherit, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    const bool made =
        ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, inherit != nullptr, 0,
                         nullptr, nullptr, &startup, &process_);
    if (inherit != nullptr) ::SetHandleInformation(inherit, HANDLE_FLAG_INHERIT, 0);
    if (made) {
      const HANDLE either[] = {held, process_.hProcess};
      holding_ = ::WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
    }
    ::CloseHandle(held);
  }
  ~Holder() {
    if (process_.hProcess == nullptr) return;
    ::TerminateProcess(process_.hProcess, 1);
    ::WaitForSingleObject(process_.hProcess, INFINITE);
    ::CloseHandle(process_.hProcess);
    ::CloseHandle(process_.hThread);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool holding() const { return holding_; }
  bool StillHolding() const {
    return ::WaitForSingleObject(process_.hProcess, 0) == static_cast<DWORD>(WAIT_TIMEOUT);
  }

 private:
  PROCESS_INFORMATION process_{};
  bool holding_ = false;
};

// Runs once, at a save's first flush, which is of its new file, before the new file takes the
// target's name.
std::function<void(system::NativeFile)> g_at_first_flush;
std::unique_ptr<Holder> g_holder;

int FlushAfterTheAction(system::NativeFile file) {
  if (g_at_first_flush) std::exchange(g_at_first_flush, nullptr)(file);
  return system::FlushToDisk(file);
}

enum class Held {
  kPicture,             // the picture being opened
  kTarget,              // the file being saved over, as the save begins
  kTargetAtTheReplace,  // the same, once the new file is written
  kNewFile,             // the save's new file, as it is to take the target's place
  kNewFileOfANewName,   // the same where nothing was under the name
};

struct HoldCase {
  const char* name;
  Held held;
  DWORD milliseconds;
  bool done;
};

// A hold of 300 ms, as a scan of a new file takes, is waited out and the open or the save goes
// through. A hold of 10 s is not: the open or the save fails as it always did, well before the
// holder lets go, with the old file whole and no file of the save's left in the folder.
TEST_F(FileIOTest, OtherProgramsPassingHoldsAreWaitedOutForAWhile) {
  const HoldCase cases[] = {
      {"the picture, 300 ms", Held::kPicture, 300, true},
      {"the picture, 10 s", Held::kPicture, 10000, false},
      {"the target, 300 ms", Held::kTarget, 300, true},
      {"the target, 10 s", Held::kTarget, 10000, false},
      {"the target at the replace, 300 ms", Held::kTargetAtTheReplace, 300, true},
      {"the target at the replace, 10 s", Held::kTargetAtTheReplace, 10000, false},
      {"the new file, 300 ms", Held::kNewFile, 300, true},
      {"the new file of a new name, 300 ms", Held::kNewFileOfANewName, 300, true},
  };
  struct Restore {
    SyncFunction old = SetSyncFunction(FlushAfterTheAction);
    ~Restore() {
      SetSyncFunction(old);
      g_at_first_flush = nullptr;
      g_holder.reset();
    }
  } restore;
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Path("held.bmp");
    if (c.held != Held::kNewFileOfANewName) Write(target, "precious");
    switch (c.held) {
      case Held::kPicture:
      case Held::kTarget:
        g_holder = std::make_unique<Holder>(Wide(target), c.milliseconds);
        ASSERT_TRUE(g_holder->holding());
        break;
      case Held::kTargetAtTheReplace:
        g_at_first_flush = [&](system::NativeFile) {
          g_holder = std::make_unique<Holder>(Wide(target), c.milliseconds);
        };
        break;
      case Held::kNewFile:
      case Held::kNewFileOfANewName:
        g_at_first_flush = [&](system::NativeFile file) {
          g_holder = std::make_unique<Holder>(L"", c.milliseconds, file);
        };
        break;
    }
    const std::string outcome = c.held == Held::kPicture ? Read(target) : Save(target, "new");
    g_at_first_flush = nullptr;
    ASSERT_TRUE(g_holder && g_holder->holding()) << "the hold never began";
    if (c.done) {
      EXPECT_EQ(outcome, c.held == Held::kPicture ? "read" : "saved");
    } else {
      EXPECT_EQ(outcome,
                (c.held == Held::kPicture ? "Cannot open file " : "Cannot create file ") + target);
      EXPECT_TRUE(g_holder->StillHolding()) << "gave up only once the holder let go";
    }
    g_holder.reset();
    const bool saved = c.done && c.held != Held::kPicture;
    EXPECT_EQ(Contents(target), saved ? "new" : "precious");
    EXPECT_EQ(Entries(), 1u) << "a file of the save's was left behind";
    fs::remove(PathOf(target));
  }
}

// ---- ReplaceFileW failing part way ----

int g_replace_calls = 0;
int g_replace_failures = 0;  // the calls that fail before ReplaceFileW itself is called
DWORD g_replace_error = 0;

// The failure ReplaceFileW documents for the old file moved to the backup name and the new one
// not moved in (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2), or, for any other error, a failure that
// changed nothing.
BOOL WINAPI FailingReplace(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                           LPVOID exclude, LPVOID reserved) {
  if (++g_replace_calls > g_replace_failures) {
    return ::ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
  }
  if (g_replace_error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
      (backup == nullptr || !::MoveFileExW(replaced, backup, MOVEFILE_REPLACE_EXISTING))) {
    return FALSE;
  }
  ::SetLastError(g_replace_error);
  return FALSE;
}

struct ReplaceCase {
  const char* name;
  int failures;
  DWORD error;
  const char* outcome;  // "saved", or the start of the message
  bool tried_again;
  const char* diagnostic;  // what the diagnostic output says of the failure
};

// The old file moved aside by a ReplaceFileW that then fails is put back under its name before
// the next try, and before the save reports the failure. An error the system layer has no name
// for fails the save as a file that could not be made, never as a failed write, at once, and the
// system's own code goes to the diagnostic output beside the message.
TEST_F(FileIOTest, AReplaceFailingPartWayLeavesTheOldFileUnderItsName) {
  const std::string target = Path("count.bmp");
  const ReplaceCase cases[] = {
      {"moved aside twice, then replaced", 2, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, "saved", true,
       ""},
      {"moved aside every time", 1000, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, "Cannot create file ",
       true, "(error 1177)"},
      {"an error of no name", 1000, ERROR_NETNAME_DELETED, "Cannot create file ", false,
       "(error 64)"},
  };
  struct Restore {
    system::ReplaceFileFunction old = system::SetReplaceFileFunction(FailingReplace);
    ~Restore() { system::SetReplaceFileFunction(old); }
  } restore;
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Write(target, "precious");
    g_replace_calls = 0;
    g_replace_failures = c.failures;
    g_replace_error = c.error;
    ::testing::internal::CaptureStderr();
    const std::string outcome = Save(target, "new");
    const std::string diagnostic = ::testing::internal::GetCapturedStderr();
    if (std::string(c.outcome) == "saved") {
      EXPECT_EQ(outcome, "saved");
      EXPECT_EQ(Contents(target), "new");
      EXPECT_EQ(diagnostic, "");
    } else {
      EXPECT_EQ(outcome, c.outcome + target);
      EXPECT_EQ(Contents(target), "precious");
      EXPECT_EQ(diagnostic.rfind("tallyspot: " + outcome + ": ReplaceFileW(", 0), 0u) << diagnostic;
      EXPECT_NE(diagnostic.find(c.diagnostic), std::string::npos) << diagnostic;
    }
    EXPECT_EQ(g_replace_calls > 1, c.tried_again) << g_replace_calls << " calls";
    EXPECT_EQ(Entries(), 1u) << "the old or the new file was left beside the target";
  }
}

// Far beyond MAX_PATH (260 characters), folders and all.
TEST_F(FileIOTest, PathsLongerThanMaxPathAreReadAndWritten) {
  std::vector<std::wstring> folders{L"\\\\?\\" + fs::absolute(dir_).wstring()};
  std::string path = Utf8(dir_);
  for (int i = 0; i < 6; ++i) {
    const std::string part = "a folder with a long name, number " + std::to_string(i) + " of six";
    folders.push_back(folders.back() + L"\\" + Wide(part));
    path += "\\" + part;
    ASSERT_TRUE(::CreateDirectoryW(folders.back().c_str(), nullptr)) << ::GetLastError();
  }
  path += "\\picture.bmp";
  ASSERT_GT(path.size(), 300u);
  EXPECT_EQ(Save(path, "first"), "saved");
  EXPECT_EQ(ReadWholeFile(path), Bytes("first"));
  EXPECT_EQ(Save(path, "second"), "saved");
  EXPECT_EQ(ReadWholeFile(path), Bytes("second"));
  // The C++ library's own removal takes no path this long.
  EXPECT_TRUE(::DeleteFileW((folders.back() + L"\\picture.bmp").c_str()));
  for (std::size_t i = folders.size() - 1; i > 0; --i) {
    EXPECT_TRUE(::RemoveDirectoryW(folders[i].c_str())) << "a file was left in it";
  }
}

// ---- A save cut short ----

constexpr wchar_t kSaveAndWait[] = L"TALLYSPOT_TEST_SAVE_AND_WAIT";
constexpr wchar_t kSaveStarted[] = L"TALLYSPOT_TEST_SAVE_STARTED";

// The child's half of the kill test below: a test program started with the variable set saves
// to the path it holds, signals once the first piece is written, and waits to be killed, before
// any test runs.
const bool g_save_and_wait = [] {
  std::wstring target(32768, L'\0');
  std::wstring event(256, L'\0');
  const DWORD n =
      ::GetEnvironmentVariableW(kSaveAndWait, target.data(), static_cast<DWORD>(target.size()));
  const DWORD m =
      ::GetEnvironmentVariableW(kSaveStarted, event.data(), static_cast<DWORD>(event.size()));
  if (n == 0 || n >= target.size() || m == 0 || m >= event.size()) return false;
  target.resize(n);
  event.resize(m);
  WriteFileReplacingInPieces(Utf8(fs::path(target)), 10, [&](const ByteSink& sink) {
    sink(Bytes("first"));
    ::SetEvent(::OpenEventW(EVENT_MODIFY_STATE, FALSE, event.c_str()));
    ::Sleep(INFINITE);
  });
  ::ExitProcess(1);
}();

// A save killed before its new file takes the target's name leaves the old file, or no file,
// and nothing else: the new content lives in a file marked for deletion on close until then.
// The save runs in a copy of this program, killed by TerminateProcess once it has written.
TEST_F(FileIOTest, ASaveKilledBeforeTheRenameLeavesNoTemporaryFile) {
  std::wstring program(32768, L'\0');
  program.resize(::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "replacing a file" : "a new file");
    const std::string target = Path(exists ? "count.bmp" : "new.bmp");
    if (exists) Write(target, "old");
    const std::wstring event_name =
        L"Local\\tallyspot-save-started-" + std::to_wstring(::GetCurrentProcessId());
    const HANDLE started = ::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(started, nullptr);
    ::SetEnvironmentVariableW(kSaveAndWait, Wide(target).c_str());
    ::SetEnvironmentVariableW(kSaveStarted, event_name.c_str());
    std::wstring command = L"\"" + program + L"\" --gtest_filter=-*";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const bool made = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                       nullptr, nullptr, &startup, &child);
    ::SetEnvironmentVariableW(kSaveAndWait, nullptr);
    ::SetEnvironmentVariableW(kSaveStarted, nullptr);
    ASSERT_TRUE(made) << ::GetLastError();
    const DWORD waited = ::WaitForSingleObject(started, 60000);
    ::TerminateProcess(child.hProcess, 1);
    ::WaitForSingleObject(child.hProcess, INFINITE);
    ::CloseHandle(child.hProcess);
    ::CloseHandle(child.hThread);
    ::CloseHandle(started);
    ASSERT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the child never wrote";
    // The system removes the file as it closes the dead program's handles; give it the time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Entries() != (exists ? 1u : 0u) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Entries(), exists ? 1u : 0u) << "a temporary file was left behind";
    if (exists) {
      EXPECT_EQ(Contents(target), "old");
    }
    fs::remove(PathOf(target));
  }
}

}  // namespace
}  // namespace tallyspot

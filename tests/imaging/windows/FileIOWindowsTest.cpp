// Files on Windows: device names, other programs' sharing, paths longer than MAX_PATH, and a
// save killed part way.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../FileIOTestSupport.h"
#include "imaging/Errors.h"
#include "imaging/FileIO.h"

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
// long as it lets others write and delete; otherwise the save is refused and the file stays as
// it was.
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

// The system seam on Windows. Every name goes to the wide (UTF-16) calls, converted from UTF-8,
// never through the ANSI code page, and as an absolute \\?\ path, so that any name in any
// script and paths longer than MAX_PATH (260) work. Where a call behaves otherwise than its
// POSIX twin, the comment says how.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Needs windows.h before it.
#include <psapi.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <utility>

#include "system/Holds.h"
#include "system/System.h"
#include "system/SystemWindowsHooks.h"

namespace tallyspot::system {

namespace {

static_assert(windows_error::kAccessDenied == ERROR_ACCESS_DENIED &&
              windows_error::kSharingViolation == ERROR_SHARING_VIOLATION &&
              windows_error::kLockViolation == ERROR_LOCK_VIOLATION &&
              windows_error::kUnableToRemoveReplaced == ERROR_UNABLE_TO_REMOVE_REPLACED &&
              windows_error::kUnableToMoveReplacement == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
              windows_error::kUnableToMoveReplacement2 == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);

// The errors callers tell apart, in the POSIX words the contract uses.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
      return EBUSY;
    // The device failed to take or keep the data.
    case ERROR_WRITE_FAULT:
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
      return EIO;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return EOPNOTSUPP;
    default:
      return kOtherError;
  }
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The names Windows gives to devices in every folder: C:\x\nul.bmp is the null device, not a
// file. The name counts with any extension, any stream (NUL:x), and spaces before either;
// Windows 11 dropped some of these rules, so all of them are kept. The superscript digits
// (COM¹, LPT²) name ports too.
bool IsDeviceName(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  std::string_view name(path);
  name.remove_prefix(start);
  // A drive-relative name, C:nul.
  if (start == 0 && name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  name = name.substr(0, name.find_first_of(".:"));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == device) return true;
  }
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  const std::string_view number = std::string_view(upper).substr(3);
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// \\.\ and \\?\ (and the NT form \??\) reach the system's device namespace: pipes
// (\\.\pipe\x), disks, consoles. Of that namespace only \\?\C:\ and \\?\UNC\ name files.
bool InDeviceNamespace(std::wstring_view path) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.substr(0, 4) == L"\\??\\") return true;
  if (path.size() < 4 || !separator(path[0]) || !separator(path[1]) || !separator(path[3])) {
    return false;
  }
  if (path[2] == L'.') return true;
  if (path[2] != L'?') return false;  // \\server\share
  const std::wstring_view rest = path.substr(4);
  const auto letter = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
  };
  const bool drive = rest.size() >= 3 && letter(rest[0]) && rest[1] == L':' && separator(rest[2]);
  const bool unc = rest.size() >= 4 &&
                   (rest.substr(0, 3) == L"UNC" || rest.substr(0, 3) == L"unc") &&
                   separator(rest[3]);
  return !drive && !unc;
}

// UTF-8 to UTF-16, refusing bytes that are not UTF-8 rather than guessing at them.
std::optional<std::wstring> Wide(const std::string& text) {
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), n);
  return wide;
}

std::optional<std::string> Utf8(const std::wstring& wide) {
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                      static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                        text.data(), n, nullptr, nullptr);
  return text;
}

// The name as the wide calls take it: absolute, with \\?\ (or \\?\UNC\ for \\server\share)
// before it, which lifts the MAX_PATH limit and turns off the calls' own rewriting of names.
// That rewriting (separators, "..", trailing dots and spaces) is done once here by
// GetFullPathNameW. Nothing for a device name or a path into the device namespace: the
// picture files of this program are never there.
std::optional<std::wstring> FileName(const std::string& path) {
  if (IsDeviceName(path)) return std::nullopt;
  const std::optional<std::wstring> wide = Wide(path);
  if (!wide) return std::nullopt;
  if (InDeviceNamespace(*wide)) return std::nullopt;
  if (wide->rfind(L"\\\\?\\", 0) == 0) return wide;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (InDeviceNamespace(full)) return std::nullopt;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

thread_local std::string last_error;

void Forget() {
  last_error.clear();
}

// The system's text for an error, in the user's language, without its line break.
std::string TextOf(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : L"";
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return text.empty() ? std::string("unknown error") : Utf8(text).value_or("unknown error");
}

void NoteText(const char* call, const std::wstring& name, DWORD error) {
  if (!last_error.empty()) last_error += "; ";
  last_error += std::string(call) + "(\"" + (name.empty() ? "" : Utf8(name).value_or("?")) +
                "\"): " + TextOf(error) + " (error " + std::to_string(error) + ")";
}

// Keeps the system's account of a failed call for LastSystemError; returns the error in the
// contract's words.
int Note(const char* call, const std::wstring& name, DWORD error) {
  last_error.clear();
  NoteText(call, name, error);
  return ErrnoOf(error);
}

bool Exists(const std::wstring& name) {
  return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsReadOnly(const std::wstring& name) {
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Whether a step that failed with error is to be tried again, after a wait: when the error may
// be another program's passing hold and the backoff has time left. file names the file whose
// read-only attribute tells a denial for good from a hold; with none, a denial is for good.
// Leaves error in GetLastError.
bool WaitedForHold(DWORD error, const std::wstring* file, HoldBackoff& backoff) {
  const bool for_good = error == ERROR_ACCESS_DENIED && (file == nullptr || IsReadOnly(*file));
  std::optional<std::chrono::milliseconds> wait;
  if (MayBeAPassingHold(error, for_good)) wait = backoff.Next();
  if (wait) ::Sleep(static_cast<DWORD>(wait->count()));
  ::SetLastError(error);
  return wait.has_value();
}

// Runs a step until it succeeds, fails otherwise than by another program's passing hold, or
// the holds outlast HoldBackoff. step tells whether it succeeded, leaving the system's error in
// GetLastError when not, where it stays.
template <typename Step>
bool ThroughHolds(Step step, const std::wstring* file) {
  HoldBackoff backoff;
  while (!step()) {
    if (!WaitedForHold(::GetLastError(), file, backoff)) return false;
  }
  return true;
}

std::wstring FolderOf(const std::wstring& name) {
  const auto slash = name.rfind(L'\\');
  return slash == std::wstring::npos ? L"." : name.substr(0, slash);
}

std::wstring NameOf(const std::wstring& name) {
  const auto slash = name.rfind(L'\\');
  return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Open(const std::wstring& name, DWORD access, DWORD share, DWORD disposition,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return ::CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Open, waiting out passing holds on the file; the error of the last try stays in GetLastError.
HANDLE OpenThroughHolds(const std::wstring& name, DWORD access, DWORD share, DWORD disposition) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ThroughHolds(
      [&] {
        handle = Open(name, access, share, disposition);
        return handle != INVALID_HANDLE_VALUE;
      },
      &name);
  return handle;
}

// An open handle is a file on a disk, not a folder, a pipe, a console or a port.
bool IsRegular(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, info) &&
         (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Opens a name that is to be a regular file, and makes sure it is. A folder is refused before
// the open; a device or a pipe cannot get here by name (FileName refuses those names).
File OpenRegular(const std::string& path, DWORD access, std::uint64_t& size) {
  const std::optional<std::wstring> name = FileName(path);
  if (!name) return {};
  const DWORD attributes = ::GetFileAttributesW(name->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  const HANDLE handle = OpenThroughHolds(*name, access, kShareAll, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    Note("CreateFileW", *name, ::GetLastError());
    return {};
  }
  File file(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!IsRegular(file.Native(), &info)) return {};
  size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return file;
}

bool SetDeleteOnClose(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// SetEndOfFile cuts or grows the file at the current position, which is put back afterwards,
// where ftruncate leaves the position alone.
bool SetLength(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER now{};
  LARGE_INTEGER zero{};
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(size);
  if (size > static_cast<std::uint64_t>(INT64_MAX) ||
      !::SetFilePointerEx(file, zero, &now, FILE_CURRENT)) {
    return false;
  }
  const bool done = ::SetFilePointerEx(file, to, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  ::SetFilePointerEx(file, now, nullptr, FILE_BEGIN);
  return done;
}

// The name a handle's file has, links followed, as \\?\C:\... .
std::optional<std::wstring> FinalName(HANDLE file) {
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  const DWORD size = ::GetFinalPathNameByHandleW(file, nullptr, 0, kFlags);
  if (size == 0) return std::nullopt;
  std::wstring name(size, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(file, name.data(), size, kFlags);
  if (n == 0 || n >= size) return std::nullopt;
  name.resize(n);
  return name;
}

std::wstring RandomSuffix() {
  static constexpr wchar_t kLetters[] =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kLetters) - 2);
  std::wstring suffix(6, L'X');
  for (wchar_t& c : suffix) c = kLetters[pick(random)];
  return suffix;
}

// The call that replaces a file, ReplaceFileW unless a test stands in for it.
ReplaceFileFunction& ReplaceCall() {
  static ReplaceFileFunction call = ::ReplaceFileW;
  return call;
}

}  // namespace

std::string LastSystemError() {
  return last_error;
}

ReplaceFileFunction SetReplaceFileFunction(ReplaceFileFunction replace) {
  return std::exchange(ReplaceCall(), replace);
}

// ---- Files ----

NativeFile File::NoFile() {
  return INVALID_HANDLE_VALUE;
}

File::~File() {
  Release();
}

void File::Release() noexcept {
  if (IsOpen()) ::CloseHandle(native_);
  native_ = INVALID_HANDLE_VALUE;
}

File::File(File&& other) noexcept : native_(std::exchange(other.native_, INVALID_HANDLE_VALUE)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Release();
    native_ = std::exchange(other.native_, INVALID_HANDLE_VALUE);
  }
  return *this;
}

bool File::IsOpen() const {
  return native_ != INVALID_HANDLE_VALUE && native_ != nullptr;
}

std::int64_t File::Read(void* dst, std::size_t n) {
  Forget();
  std::size_t done = 0;
  while (done < n) {
    // ReadFile takes at most 4 GB less one byte at a time.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 0x40000000));
    DWORD got = 0;
    // Another program's lock on a range of the file fails the read until it is taken off.
    const auto read = [&] {
      return ::ReadFile(native_, static_cast<char*>(dst) + done, want, &got, nullptr) != 0;
    };
    if (!ThroughHolds(read, nullptr)) {
      Note("ReadFile", FinalName(native_).value_or(L""), ::GetLastError());
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

bool File::Seek(std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
         ::SetFilePointerEx(native_, to, nullptr, FILE_BEGIN);
}

bool File::WriteAll(const void* data, std::size_t n) {
  Forget();
  std::size_t done = 0;
  while (done < n) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 0x40000000));
    DWORD wrote = 0;
    const auto write = [&] {
      return ::WriteFile(native_, static_cast<const char*>(data) + done, want, &wrote, nullptr) !=
             0;
    };
    if (!ThroughHolds(write, nullptr)) {
      Note("WriteFile", FinalName(native_).value_or(L""), ::GetLastError());
      return false;
    }
    if (wrote == 0) return false;
    done += wrote;
  }
  return true;
}

bool File::Resize(std::uint64_t size) {
  Forget();
  if (SetLength(native_, size)) return true;
  Note("SetEndOfFile", FinalName(native_).value_or(L""), ::GetLastError());
  return false;
}

bool File::Close() {
  Forget();
  if (::CloseHandle(std::exchange(native_, INVALID_HANDLE_VALUE))) return true;
  Note("CloseHandle", L"", ::GetLastError());
  return false;
}

// Opened for reading with every kind of sharing, so that a picture another program has open
// (a viewer, an editor, a sync client) can still be read, and its holder may go on writing,
// renaming or deleting it. Where a server holds an opportunistic lock on the file, the open
// waits for it to be given back, as the POSIX side waits for a lease; a program that holds it
// sharing nothing is waited for a while (Holds.h).
File OpenForReading(const std::string& path, std::uint64_t& size) {
  Forget();
  return OpenRegular(path, GENERIC_READ, size);
}

Target LookAt(const std::string& path) {
  Forget();
  Target target;
  target.path = path;
  const std::optional<std::wstring> name = FileName(path);
  if (!name) {
    target.exists = true;
    return target;
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(name->c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = ::GetLastError();
    target.exists = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    return target;
  }
  target.exists = true;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return target;
  // Attributes alone, which every holder of the file allows, whatever it shares: a link is
  // followed to the file it leads to.
  const File file(Open(*name, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.IsOpen() || !IsRegular(file.Native(), &info)) return target;
  target.regular = true;
  target.shared = info.nNumberOfLinks > 1;
  if (const std::optional<std::wstring> final_name = FinalName(file.Native())) {
    target.path = Utf8(*final_name).value_or(path);
  }
  // The read-only attribute is what the user set to protect the file, whatever rights the
  // account may have. A file another program holds open without letting others write is
  // refused rather than replaced from under it, once it is clear that the hold is not a passing
  // one.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return target;
  const File writer(OpenThroughHolds(*name, GENERIC_WRITE, kShareAll, OPEN_EXISTING));
  target.writable = writer.IsOpen();
  if (!target.writable) Note("CreateFileW", *name, ::GetLastError());
  return target;
}

namespace {

// A new name beside the target, ".<name>.XXXXXX", for the replacement and for the old file
// while it is moved aside. A target's name may be as long as a name can be (255 UTF-16 units),
// so the copy of it is cut short where the whole would be longer, never between the halves of
// a surrogate pair; the six random characters keep the cut name new.
std::wstring NameBeside(const std::wstring& target) {
  constexpr std::size_t kLongestName = 255;
  constexpr std::size_t kRoom = kLongestName - 8;  // the two dots and six random characters
  const auto low_half = [](wchar_t c) { return (c & 0xFC00) == 0xDC00; };
  std::wstring name = NameOf(target);
  if (name.size() > kRoom) {
    std::size_t cut = kRoom;
    if (low_half(name[cut])) --cut;
    name.resize(cut);
  }
  return FolderOf(target) + L"\\." + name + L"." + RandomSuffix();
}

}  // namespace

// The file is marked for deletion on close as soon as it is made, and the mark is taken back
// only just before the rename, so that a kill, a crash or a power cut before that leaves
// nothing. FILE_FLAG_DELETE_ON_CLOSE would do the first half, but cannot be taken back. A
// folder that denies us a new file denies it for good (the name is new, so no other program
// holds it): the caller then writes in place at once.
int Replacement::Begin(const Target& target) {
  Forget();
  const std::optional<std::wstring> name = FileName(target.path);
  if (!name) return ENOENT;
  target_ = target.path;
  replacing_ = target.exists;
  for (int tries = 0;; ++tries) {
    const std::wstring temporary = NameBeside(*name);
    HANDLE handle = INVALID_HANDLE_VALUE;
    ThroughHolds(
        [&] {
          handle =
              Open(temporary, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW);
          return handle != INVALID_HANDLE_VALUE;
        },
        nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && tries < 100) continue;
      return Note("CreateFileW", temporary, error);
    }
    file_ = File(handle);
    temporary_ = *Utf8(temporary);
    break;
  }
  unnamed_ = SetDeleteOnClose(file_.Native(), true);
  return 0;
}

namespace {

// Puts the replacement in the target's place, the target moved aside to backup on the way, and
// waits out other programs' passing holds. ReplaceFileW is several steps: where it fails with
// the old file moved aside but the new one not in its place, the old one is put back before
// the next try (unless something else took the name meanwhile). False with the system's error
// in GetLastError; the old file is then under its name, or, should even putting it back fail,
// under backup.
bool ReplaceThroughHolds(const std::wstring& target, const std::wstring& replacement,
                         const std::wstring& backup) {
  HoldBackoff backoff;
  for (;;) {
    if (ReplaceCall()(target.c_str(), replacement.c_str(), backup.c_str(),
                      REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      return true;
    }
    const DWORD error = ::GetLastError();
    const auto put_back = [&] {
      return ::MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    };
    // With the old file away from its name, trying again would only fail the same way.
    if (!Exists(target) && Exists(backup) && !ThroughHolds(put_back, &backup)) return false;
    if (!WaitedForHold(error, &target, backoff)) return false;
  }
}

}  // namespace

// ReplaceFileW keeps the target's attributes, permissions and creation time, as the POSIX
// side's fchmod keeps its mode. It has no write-through flag (the folder is flushed after it);
// MoveFileExW for a new file has. It is given a name to move the old file to, so that its
// failures part way leave the old file where it can be put back: without one, the old file may
// be gone before the new one takes its name (so Wine does it). The old file goes once the new
// one has its name.
int Replacement::Commit() {
  Forget();
  const std::wstring temporary = *Wide(temporary_);
  if (unnamed_ && !ThroughHolds([&] { return SetDeleteOnClose(file_.Native(), false); }, nullptr)) {
    const int error = Note("SetFileInformationByHandle", temporary, ::GetLastError());
    Discard();
    return error;
  }
  unnamed_ = false;
  if (!file_.Close()) {
    Discard();
    return EIO;
  }
  const std::wstring target = *FileName(target_);
  if (!replacing_) {
    if (!ThroughHolds(
            [&] {
              return ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
            },
            &temporary)) {
      const int error = Note("MoveFileExW", target, ::GetLastError());
      Discard();
      return error;
    }
  } else {
    std::wstring backup = NameBeside(target);
    while (Exists(backup)) backup = NameBeside(target);
    if (!ReplaceThroughHolds(target, temporary, backup)) {
      const int error = Note("ReplaceFileW", target, ::GetLastError());
      if (!Exists(target) && Exists(backup)) {
        last_error += "; the old file is kept as \"" + Utf8(backup).value_or("?") + "\"";
      }
      Discard();
      return error;
    }
    if (!ThroughHolds([&] { return ::DeleteFileW(backup.c_str()) != 0; }, &backup)) {
      // Saved; only the old content is left over, out of sight.
      NoteText("DeleteFileW", backup, ::GetLastError());
    }
  }
  temporary_.clear();
  committed_ = true;
  return 0;
}

void Replacement::Discard() noexcept {
  // A file still marked goes with its handle; one that was unmarked goes by its name.
  const bool marked = unnamed_ && file_.IsOpen();
  file_ = File();
  if (!marked && !temporary_.empty()) {
    if (const std::optional<std::wstring> name = Wide(temporary_)) {
      if (!ThroughHolds([&] { return ::DeleteFileW(name->c_str()) != 0; }, &*name)) {
        NoteText("DeleteFileW", *name, ::GetLastError());
      }
    }
  }
  temporary_.clear();
  unnamed_ = false;
}

Replacement::~Replacement() {
  if (!committed_) Discard();
}

// Written with every kind of sharing, so that a viewer that has the picture open may keep it.
File OpenInPlace(const std::string& target, std::uint64_t& size) {
  Forget();
  return OpenRegular(target, GENERIC_WRITE, size);
}

// FileAllocationInfo takes the room without changing the file's length, as FALLOC_FL_KEEP_SIZE
// does; an allocation below the length would cut the file, so only growth is asked for. Where
// the file system cannot allocate ahead, the file is grown to the new length instead (NTFS
// allocates the clusters of a file's whole length when it is set), with zeros past its old end.
int ReserveRoom(NativeFile file, std::uint64_t size) {
  Forget();
  LARGE_INTEGER length{};
  if (size == 0 ||
      (::GetFileSizeEx(file, &length) && size <= static_cast<std::uint64_t>(length.QuadPart))) {
    return 0;
  }
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (::SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation)) {
    return 0;
  }
  const DWORD error = ::GetLastError();
  if (ErrnoOf(error) != EOPNOTSUPP) return Note("SetFileInformationByHandle", L"", error);
  return SetLength(file, size) ? 0 : Note("SetEndOfFile", L"", ::GetLastError());
}

// Windows writes a file's cache out lazily on its own, and has no call to start it for a range.
void StartWriteback(NativeFile, std::uint64_t, std::uint64_t) {}

int FlushToDisk(NativeFile file) {
  Forget();
  if (::FlushFileBuffers(file)) return 0;
  const int error = Note("FlushFileBuffers", L"", ::GetLastError());
  return error == EOPNOTSUPP ? EINVAL : error;
}

// A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, and FlushFileBuffers takes only a handle
// open for writing. NTFS journals the rename itself; the flush makes the journal reach the disk
// as fsync of the folder does on POSIX file systems.
File OpenFolderOf(const std::string& path) {
  const std::optional<std::wstring> name = FileName(path);
  if (!name) return {};
  std::wstring folder = FolderOf(*name);
  // \\?\C: is the volume itself; its root folder is \\?\C:\.
  if (folder.back() == L':') folder += L'\\';
  return File(Open(folder, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING,
                   FILE_FLAG_BACKUP_SEMANTICS));
}

// ---- Memory ----

std::size_t PageSize() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwPageSize;
}

namespace {

// Large memory is handed out in pieces of the contract's unit, each an allocation of its own at
// consecutive addresses. Windows frees, and maps a view over, only whole allocations, so a piece
// can later be given back and a view of a shared block put in its place (FillPages) without
// disturbing its neighbours. Windows 10 1803 has placeholders for this (VirtualAlloc2,
// MapViewOfFile3), which older Windows and Wine 8 refuse; pieces work on every version.
constexpr std::size_t kPiece = kLargePageBytes;

// Pieces left free after a failed fill, which FreePages must not touch: another allocation may
// have come to their address since.
std::mutex holes_mutex;
std::set<const void*> holes;

// The bytes of the allocation that starts at base.
std::size_t AllocationSize(const char* base) {
  std::size_t size = 0;
  MEMORY_BASIC_INFORMATION info{};
  while (::VirtualQuery(base + size, &info, sizeof info) != 0 && info.AllocationBase == base &&
         info.State != MEM_FREE) {
    size += info.RegionSize;
  }
  return size;
}

// Gives back the piece at base, a view or an allocation as type (VirtualQuery's) says.
void ReleasePiece(void* base, DWORD type) {
  if (type == MEM_MAPPED) {
    ::UnmapViewOfFile(base);
  } else {
    ::VirtualFree(base, 0, MEM_RELEASE);
  }
}

// Makes the piece at base, of the given type, read as value: a copy-on-write view of the block
// where one is given (value not 0), else fresh zero pages, filled when value is not 0. The piece
// is free for a moment on the way, and should another thread take its address then, the piece
// becomes a hole and this fails.
bool ReplacePiece(char* base, DWORD type, std::uint32_t value, HANDLE block) {
  if (value == 0 && type == MEM_PRIVATE) {
    // Decommitted and committed again: fresh zero pages, with no moment of free address space.
    return ::VirtualFree(base, kPiece, MEM_DECOMMIT) &&
           ::VirtualAlloc(base, kPiece, MEM_COMMIT, PAGE_READWRITE) == base;
  }
  ReleasePiece(base, type);
  if (block != nullptr && ::MapViewOfFileEx(block, FILE_MAP_COPY, 0, 0, kPiece, base) == base) {
    return true;
  }
  if (::VirtualAlloc(base, kPiece, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) == base) {
    if (value != 0) std::fill_n(reinterpret_cast<std::uint32_t*>(base), kPiece / 4, value);
    return true;
  }
  const std::lock_guard lock(holes_mutex);
  holes.insert(base);
  return false;
}

// A piece's worth of value, in memory backed by the page file, to be mapped copy on write.
// nullptr when the system refuses: the caller then writes.
HANDLE PatternBlock(std::uint32_t value) {
  HANDLE block = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                      static_cast<DWORD>(std::uint64_t{kPiece} >> 32),
                                      static_cast<DWORD>(kPiece), nullptr);
  if (block == nullptr) return nullptr;
  void* view = ::MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, kPiece);
  if (view == nullptr) {
    ::CloseHandle(block);
    return nullptr;
  }
  std::fill_n(static_cast<std::uint32_t*>(view), kPiece / sizeof value, value);
  ::UnmapViewOfFile(view);
  return block;
}

}  // namespace

// Committed memory that the system backs only as its pages are touched, each then a zero page.
// Unlike Linux, which lends memory it may not have, Windows counts all of it against the
// commit limit (memory and page file) at once: a raster it cannot promise fails here rather
// than later. A whole number of pieces is taken piece by piece, at addresses found free just
// before; should another thread take one of them meanwhile, the search starts again.
void* AllocateZeroPages(std::size_t bytes) {
  if (bytes == 0 || bytes % kPiece != 0) {
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto* at = static_cast<char*>(::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS));
    if (at == nullptr) return nullptr;
    ::VirtualFree(at, 0, MEM_RELEASE);
    std::size_t done = 0;
    DWORD error = 0;
    for (; done < bytes; done += kPiece) {
      if (::VirtualAlloc(at + done, kPiece, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) !=
          at + done) {
        error = ::GetLastError();
        break;
      }
    }
    if (done == bytes) return at;
    for (std::size_t i = 0; i < done; i += kPiece) ::VirtualFree(at + i, 0, MEM_RELEASE);
    // Out of memory rather than of luck.
    if (error != ERROR_INVALID_ADDRESS) return nullptr;
  }
  return nullptr;
}

void FreePages(void* data, std::size_t bytes) {
  if (bytes == 0 || bytes % kPiece != 0) {
    ::VirtualFree(data, 0, MEM_RELEASE);
    return;
  }
  auto* at = static_cast<char*>(data);
  for (std::size_t offset = 0; offset < bytes; offset += kPiece) {
    {
      const std::lock_guard lock(holes_mutex);
      if (holes.erase(at + offset) != 0) continue;
    }
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(at + offset, &info, sizeof info) == 0 || info.State == MEM_FREE) continue;
    ReleasePiece(at + offset, info.Type);
  }
}

// Whole pieces inside the fill become copy-on-write views of one block that holds the value,
// or, for 0, fresh zero pages: either costs nothing until written, as the POSIX side's mappings
// do. The rest (the ends of the fill, memory not in pieces) is written, but for 0 in one
// allocation, which is decommitted and committed again.
bool FillPages(void* at, std::size_t bytes, std::uint32_t value) {
  auto* p = static_cast<char*>(at);
  char* const end = p + bytes;
  HANDLE block = nullptr;
  bool filled = true;
  while (p < end && filled) {
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(p, &info, sizeof info) == 0) {
      filled = false;
      break;
    }
    auto* base = static_cast<char*>(info.AllocationBase);
    const std::size_t size = AllocationSize(base);
    char* const stop = std::min(base + size, end);
    if (size == kPiece && p == base && stop == base + kPiece) {
      if (value != 0 && block == nullptr) block = PatternBlock(value);
      filled = ReplacePiece(base, info.Type, value, block);
    } else if (value == 0 && info.Type == MEM_PRIVATE) {
      filled =
          ::VirtualFree(p, static_cast<std::size_t>(stop - p), MEM_DECOMMIT) &&
          ::VirtualAlloc(p, static_cast<std::size_t>(stop - p), MEM_COMMIT, PAGE_READWRITE) == p;
    } else {
      std::fill(reinterpret_cast<std::uint32_t*>(p), reinterpret_cast<std::uint32_t*>(stop), value);
    }
    p = stop;
  }
  // The views keep the block alive.
  if (block != nullptr) ::CloseHandle(block);
  return filled;
}

// Large pages on Windows need the "Lock pages in memory" privilege, which ordinary accounts do
// not have, and must be committed whole at allocation: there is no hint to give.
void PreferHugePages(void*, std::size_t) {}

// Windows has no call that backs demand-zero pages without touching them, and touching pages
// that another thread writes could undo its writes.
bool PopulatePages(void*, std::size_t) {
  return false;
}

std::uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

std::uint64_t Less(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

// What the job this process runs in, if any, has already committed, for its job-wide limit:
// Windows 10 and later tell it; elsewhere its peak stands in, which is never less.
std::uint64_t JobCommit(const JOBOBJECT_EXTENDED_LIMIT_INFORMATION& limits) {
  struct MemoryUsage {
    ULONG64 JobMemory;
    ULONG64 PeakJobMemoryUsed;
  } usage{};
  constexpr auto kMemoryUsageInformation = static_cast<JOBOBJECTINFOCLASS>(28);
  if (::QueryInformationJobObject(nullptr, kMemoryUsageInformation, &usage, sizeof usage,
                                  nullptr)) {
    return usage.JobMemory;
  }
  return limits.PeakJobMemoryUsed;
}

}  // namespace

// Committed memory is what Windows refuses when it runs short, and the commit limit counts the
// page file, so free physical memory is asked too: committing past it would page the machine
// for minutes.
std::uint64_t AvailableMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return kUnknown;
  std::uint64_t room = std::min(status.ullAvailPhys, status.ullAvailPageFile);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits, nullptr)) {
    const DWORD flags = limits.BasicLimitInformation.LimitFlags;
    if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
      PROCESS_MEMORY_COUNTERS_EX counters{};
      counters.cb = sizeof counters;
      if (::K32GetProcessMemoryInfo(::GetCurrentProcess(),
                                    reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                    sizeof counters)) {
        room =
            std::min<std::uint64_t>(room, Less(limits.ProcessMemoryLimit, counters.PrivateUsage));
      }
    }
    if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
      room = std::min<std::uint64_t>(room, Less(limits.JobMemoryLimit, JobCommit(limits)));
    }
  }
  return room;
}

// The user's own temporary folder (under their profile, on disk), which nobody else may read.
std::string ScratchFolder() {
  std::wstring folder(MAX_PATH + 1, L'\0');
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (n == 0 || n > folder.size()) return {};
  folder.resize(n);
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return Utf8(folder).value_or(std::string());
}

// The file is opened for this process alone (no sharing), deleted when its last handle closes,
// and marked temporary, so that the system keeps its pages in memory while it can instead of
// writing them out. Its whole length is given to it before it is mapped: NTFS then takes the
// clusters, and a full disk fails here.
int DiskPages::Map(const std::string& folder, std::size_t bytes) {
  Forget();
  Release();
  if (bytes == 0 || folder.empty()) return EINVAL;
  const std::optional<std::wstring> where = FileName(folder);
  if (!where) return ENOENT;
  ULARGE_INTEGER free{};
  if (::GetDiskFreeSpaceExW((*where + L"\\").c_str(), &free, nullptr, nullptr) &&
      (free.QuadPart < kDiskPagesHeadroom || free.QuadPart - kDiskPagesHeadroom < bytes)) {
    last_error = "\"" + folder + "\": " + std::to_string(free.QuadPart) + " bytes free for " +
                 std::to_string(bytes);
    return ENOSPC;
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring name;
  for (int tries = 0; file == INVALID_HANDLE_VALUE; ++tries) {
    name = *where + L"\\tallyspot-pages-" + RandomSuffix() + L".tmp";
    file = Open(
        name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_FLAG_DELETE_ON_CLOSE);
    if (file == INVALID_HANDLE_VALUE && (::GetLastError() != ERROR_FILE_EXISTS || tries == 100)) {
      return Note("CreateFileW", name, ::GetLastError());
    }
  }
  file_ = File(file);
  // Each failure from here on gives back what was made so far, the file deleted with it.
  const auto fail = [&](const char* call) {
    const int error = Note(call, name, ::GetLastError());
    Release();
    return error;
  };
  // The allocation takes the room; the end of file then makes the content as long, reading as
  // zeros (on NTFS, setting the end alone takes the room as well). Wine knows no allocation and
  // makes the file sparse, so there the disk's room is only looked at above.
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes);
  if (!::SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) &&
      ErrnoOf(::GetLastError()) != EOPNOTSUPP) {
    return fail("SetFileInformationByHandle");
  }
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes);
  if (!::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) {
    return fail("SetFileInformationByHandle");
  }
  section_ = ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (section_ == nullptr) return fail("CreateFileMappingW");
  data_ = ::MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
  if (data_ == nullptr) return fail("MapViewOfFile");
  bytes_ = bytes;
  return 0;
}

void DiskPages::Release() noexcept {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  if (section_ != nullptr) ::CloseHandle(section_);
  file_ = File();  // deletes the file
  data_ = nullptr;
  section_ = nullptr;
  bytes_ = 0;
}

DiskPages::~DiskPages() {
  Release();
}

}  // namespace tallyspot::system

// The system seam on Windows. Every name goes to the wide (UTF-16) calls, converted from UTF-8,
// never through the ANSI code page, and as an absolute \\?\ path, so that any name in any
// script and paths longer than MAX_PATH (260) work. Where a call behaves otherwise than its
// POSIX twin, the comment says how.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <utility>

#include "system/System.h"

namespace tallyspot::system {

namespace {

// The errors callers tell apart, in the POSIX words the contract uses.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      return EBUSY;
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
      return EIO;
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
  File file(Open(*name, access, kShareAll, OPEN_EXISTING));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.IsOpen() || !IsRegular(file.Native(), &info)) return {};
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

}  // namespace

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
  std::size_t done = 0;
  while (done < n) {
    // ReadFile takes at most 4 GB less one byte at a time.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 0x40000000));
    DWORD got = 0;
    if (!::ReadFile(native_, static_cast<char*>(dst) + done, want, &got, nullptr)) return -1;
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
  std::size_t done = 0;
  while (done < n) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 0x40000000));
    DWORD wrote = 0;
    if (!::WriteFile(native_, static_cast<const char*>(data) + done, want, &wrote, nullptr) ||
        wrote == 0) {
      return false;
    }
    done += wrote;
  }
  return true;
}

bool File::Resize(std::uint64_t size) {
  return SetLength(native_, size);
}

bool File::Close() {
  return ::CloseHandle(std::exchange(native_, INVALID_HANDLE_VALUE)) != 0;
}

// Opened for reading with every kind of sharing, so that a picture another program has open
// (a viewer, an editor, a sync client) can still be read, and its holder may go on writing,
// renaming or deleting it. Where a server holds an opportunistic lock on the file, the open
// waits for it to be given back, as the POSIX side waits for a lease.
File OpenForReading(const std::string& path, std::uint64_t& size) {
  return OpenRegular(path, GENERIC_READ, size);
}

Target LookAt(const std::string& path) {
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
  // refused now rather than replaced from under it.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return target;
  const File writer(Open(*name, GENERIC_WRITE, kShareAll, OPEN_EXISTING));
  target.writable = writer.IsOpen();
  return target;
}

// The file is marked for deletion on close as soon as it is made, and the mark is taken back
// only just before the rename, so that a kill, a crash or a power cut before that leaves
// nothing. FILE_FLAG_DELETE_ON_CLOSE would do the first half, but cannot be taken back.
int Replacement::Begin(const Target& target) {
  const std::optional<std::wstring> name = FileName(target.path);
  if (!name) return ENOENT;
  target_ = target.path;
  replacing_ = target.exists;
  for (int tries = 0;; ++tries) {
    const std::wstring temporary = FolderOf(*name) + L"\\." + NameOf(*name) + L"." + RandomSuffix();
    File file(Open(temporary, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW));
    if (!file.IsOpen()) {
      const DWORD error = ::GetLastError();
      if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && tries < 100) continue;
      return ErrnoOf(error);
    }
    file_ = std::move(file);
    temporary_ = *Utf8(temporary);
    break;
  }
  unnamed_ = SetDeleteOnClose(file_.Native(), true);
  return 0;
}

// ReplaceFileW keeps the target's attributes, permissions and creation time, as the POSIX
// side's fchmod keeps its mode. It has no write-through flag (the folder is flushed after it);
// MoveFileExW for a new file has.
int Replacement::Commit() {
  if (unnamed_ && !SetDeleteOnClose(file_.Native(), false)) {
    Discard();
    return EIO;
  }
  unnamed_ = false;
  if (!file_.Close()) {
    Discard();
    return EIO;
  }
  const std::wstring temporary = *Wide(temporary_);
  const std::wstring target = *FileName(target_);
  BOOL done = FALSE;
  if (replacing_) {
    done = ::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                          REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    // Without a backup name, this failure may leave the old file deleted and the new one
    // under its temporary name: the new one, whole and flushed, then takes the name.
    if (!done && ::GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
        ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
      done = ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    }
  } else {
    done = ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  }
  if (!done) {
    const int error = ErrnoOf(::GetLastError());
    Discard();
    return error;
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
    if (const std::optional<std::wstring> name = Wide(temporary_)) ::DeleteFileW(name->c_str());
  }
  temporary_.clear();
  unnamed_ = false;
}

Replacement::~Replacement() {
  if (!committed_) Discard();
}

// Written with every kind of sharing, so that a viewer that has the picture open may keep it.
File OpenInPlace(const std::string& target, std::uint64_t& size) {
  return OpenRegular(target, GENERIC_WRITE, size);
}

// FileAllocationInfo takes the room without changing the file's length, as FALLOC_FL_KEEP_SIZE
// does; an allocation below the length would cut the file, so only growth is asked for. Where
// the file system cannot allocate ahead, the file is grown to the new length instead (NTFS
// allocates the clusters of a file's whole length when it is set), with zeros past its old end.
int ReserveRoom(NativeFile file, std::uint64_t size) {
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
  const int error = ErrnoOf(::GetLastError());
  if (error != EOPNOTSUPP) return error;
  return SetLength(file, size) ? 0 : ErrnoOf(::GetLastError());
}

// Windows writes a file's cache out lazily on its own, and has no call to start it for a range.
void StartWriteback(NativeFile, std::uint64_t, std::uint64_t) {}

int FlushToDisk(NativeFile file) {
  if (::FlushFileBuffers(file)) return 0;
  const int error = ErrnoOf(::GetLastError());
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

// Large memory is handed out in pieces of this size, each an allocation of its own at
// consecutive addresses. Windows frees, and maps a view over, only whole allocations, so a piece
// can later be given back and a view of a shared block put in its place (FillPages) without
// disturbing its neighbours. Windows 10 1803 has placeholders for this (VirtualAlloc2,
// MapViewOfFile3), which older Windows and Wine 8 refuse; pieces work on every version.
constexpr std::size_t kPiece = std::size_t{2} << 20;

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

std::uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

}  // namespace tallyspot::system

// What the imaging layer asks of the operating system: picture files to read, files to write
// whole, the memory behind a raster's pixels and how much memory the machine has. One contract,
// one file per system (SystemPosix.cpp, SystemWindows.cpp); nothing above it asks which system
// it runs on. Paths are UTF-8 on both systems. Errors are told as errno values (<cerrno>) on
// both: the Windows side translates the few that callers must tell apart, and gives
// kOtherError for the rest; the system's own code and text stay for LastSystemError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tallyspot::system {

#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
#else
using NativeFile = int;  // a file descriptor
#endif

// ---- Errors ----

// A failure the Windows side has no errno value for. It is no errno value of any system, so
// that no caller takes it for one it tells apart: EIO, say, which a save reads as content that
// did not reach the disk.
inline constexpr int kOtherError = -1;

// The system's own account of the last call of this contract that failed on this thread, for
// the program's diagnostic output: the call, the name it was given, the system's code and text.
// Empty when that call failed for a reason of this contract's own (a folder where a file was
// asked for) or when the last call succeeded.
std::string LastSystemError();

// ---- Files ----

// An open file, closed with the object.
class File {
 public:
  File() = default;
  explicit File(NativeFile native) : native_(native) {}
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const;
  NativeFile Native() const { return native_; }
  // Reads up to n bytes into dst; returns how many came, fewer only at the end of the file, or
  // -1 when the read failed.
  std::int64_t Read(void* dst, std::size_t n);
  bool Seek(std::uint64_t offset);
  // Writes all n bytes at the current position; false when the system took fewer (disk full).
  bool WriteAll(const void* data, std::size_t n);
  // Makes the file size bytes long: cut, or grown with zeros.
  bool Resize(std::uint64_t size);
  // Closes now and tells whether the data reached the file system; some file systems report
  // write errors only here.
  bool Close();

 private:
  void Release() noexcept;

  NativeFile native_ = NoFile();

  static NativeFile NoFile();
};

// Opens path for reading when it names a regular file, or a link to one, and sets size to the
// file's size. Anything else (nothing there, a folder, a pipe, a device, a socket) gives a File
// that is not open, and is looked at before it is opened wherever the system allows, so that
// opening it does nothing of its own: a pipe's writer does not go on, a serial line is not
// set up. Files that other programs hold open are opened as long as they allow readers; on
// Windows, a file another program holds for a moment is waited for (Holds.h).
File OpenForReading(const std::string& path, std::uint64_t& size);

// What a save finds under the name it is to write.
struct Target {
  // The file to replace, with links followed; the name as given where nothing is there yet.
  std::string path;
  bool exists = false;
  // A regular file. False for a folder, a pipe, a device, a socket, and for a name the system
  // does not take as a file's (on Windows, a device name such as NUL.bmp).
  bool regular = false;
  // The user may write it: it is not read-only, and no other program holding it open forbids
  // writing (Windows).
  bool writable = false;
  // Several hard links share the file.
  bool shared = false;
  // POSIX: the permission bits the replacement takes, the target's own or those a new file
  // gets. Windows carries the target's attributes and permissions over in ReplaceFileW.
  unsigned mode = 0;
};
Target LookAt(const std::string& path);

// A file written to take a target's place: made in the target's folder and out of sight until
// Commit gives it the target's name. Should the program die before that, the system removes it
// (an unnamed file on Linux, a file marked for deletion on close on Windows); elsewhere, or on
// file systems that cannot do that, a hidden ".<name>.XXXXXX" beside the target stays behind.
// A Replacement that is not committed removes its file. On Windows each step that another
// program's passing hold can fail (making the file, taking back its deletion on close, the
// replace or rename, the removal) is tried again for a while (Holds.h); the old file is moved
// aside under a hidden name of the same kind while the new one takes its place, and is put back
// should the new one fail to.
class Replacement {
 public:
  Replacement() = default;
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Makes the file. Returns 0 or the error; EACCES or EPERM where the folder takes no new file
  // from us.
  int Begin(const Target& target);
  File& file() { return file_; }
  // Puts the file, whose content has been flushed, in the target's place. Returns 0 or the
  // error, and the file is then gone: EACCES or EPERM where the target may not be replaced
  // though it may be written (a sticky folder such as /tmp where it is not ours; on Windows a
  // file we may write but not delete); EIO where the content did not reach the file system
  // after all.
  int Commit();

 private:
  void Discard() noexcept;

  File file_;
  std::string target_;
  std::string temporary_;  // the file's name, while it has one of its own
  bool replacing_ = false;
  bool committed_ = false;
  bool unnamed_ = false;  // POSIX: an O_TMPFILE file; Windows: marked for deletion on close
};

// Opens the target to be written over in place and sets size to its length.
File OpenInPlace(const std::string& target, std::uint64_t& size);

// Takes the room that size bytes of content need in a file about to be written in place,
// counting the room it has, before any of its bytes is changed. Returns 0, ENOSPC or another
// error; EOPNOTSUPP where the file system cannot reserve room.
int ReserveRoom(NativeFile file, std::uint64_t size);

// Flushes a file's data, or a folder's entries, to the disk. Returns 0 or the error; EINVAL or
// ENOTSUP (EOPNOTSUPP) where the file system cannot flush it.
int FlushToDisk(NativeFile file);

// Asks the system to start writing the given range of a file to the disk now, without waiting
// for it, so that a flush at the end of a long write finds most of the file on the disk already
// and the disk works while the rest is being made. Only a hint: nothing where the system has no
// such call.
void StartWriteback(NativeFile file, std::uint64_t offset, std::uint64_t bytes);

// Opens the folder that holds path so that it can be flushed after a file in it is renamed; a
// File that is not open where the system cannot do that.
File OpenFolderOf(const std::string& path);

// ---- Memory ----

// The unit of large memory: the huge page of x86-64 and of most Linux systems, and the piece
// the Windows side makes its allocations of. AllocateZeroPages, FillPages and FreePages work
// best on whole units, and on Windows only memory asked for in whole units can be filled
// without being written; callers round large buffers up to it.
inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

// The size of the pages memory is handed out in.
std::size_t PageSize();

// bytes of memory that read as zeros, which the system backs only as pages are written, on a
// huge-page boundary where the system has huge pages. nullptr when the system refuses.
void* AllocateZeroPages(std::size_t bytes);
void FreePages(void* data, std::size_t bytes);

// Makes the whole pages [at, at + bytes) of memory from AllocateZeroPages read as value in
// every word, costing as little memory as the system allows until they are written. False when
// the system refused memory on the way: the pages then hold anything.
bool FillPages(void* at, std::size_t bytes, std::uint32_t value);

// Asks for the whole huge pages inside a large buffer that has not been touched yet to be
// backed by huge pages: a 100 MB raster then costs some 50 page faults instead of 25,000.
// Purely a hint.
void PreferHugePages(void* data, std::size_t bytes);

// Has the system back the pages [at, at + bytes) of memory from AllocateZeroPages now, as a
// write to each would, but without changing a byte: another thread may be writing into them at
// the same time. The work of clearing fresh pages is then done on the calling thread's core.
// False where the system cannot do this, which changes nothing.
bool PopulatePages(void* at, std::size_t bytes);

// The machine's physical memory in bytes, 0 where the system does not tell.
std::uint64_t PhysicalMemoryBytes();

// What the program may still take of memory without the system killing it or paging without
// end: on Linux the smaller of the memory the kernel counts as available and the room that
// each memory cgroup the program is in leaves (its limit, or its throttling threshold, less
// what the group uses, file cache that can be dropped counted as free); on Windows the
// smallest of the free physical memory, the room left under the commit limit and what a job
// object's limits leave. UINT64_MAX where the system tells nothing.
std::uint64_t AvailableMemoryBytes();

// The folder for memory backed by disk: the user's cache folder (XDG_CACHE_HOME, or ~/.cache,
// made for the user alone when missing), the user's temporary folder on Windows. Empty where
// there is none.
std::string ScratchFolder();

// Memory backed by a file of its own on disk instead of by swap or the page file: under
// pressure the system writes its pages to that file and reads them back, rather than kill the
// program. The file can be read by the user alone, has no name anyone could open it by, and is
// gone however the program ends (never named on Linux, or removed as soon as it is made;
// deleted when closed on Windows). Its whole room is taken before it is mapped, so that a full
// disk fails Map at once instead of failing a write into the memory later (SIGBUS, an in-page
// error).
class DiskPages {
 public:
  DiskPages() = default;
  ~DiskPages();
  DiskPages(const DiskPages&) = delete;
  DiskPages& operator=(const DiskPages&) = delete;

  // Maps bytes of zeros backed by a new file in folder, leaving the disk at least
  // kDiskPagesHeadroom free. Returns 0 or the error: ENOSPC where the disk has not the room,
  // EXDEV where the folder lies in memory (a tmpfs), which would only move the pages from one
  // place in memory to another, EOPNOTSUPP where its file system cannot reserve room.
  int Map(const std::string& folder, std::size_t bytes);
  void* data() const { return data_; }
  std::size_t size() const { return bytes_; }

 private:
  void Release() noexcept;

  void* data_ = nullptr;
  std::size_t bytes_ = 0;
  File file_;                // Windows: kept open while mapped; its closing deletes it
  void* section_ = nullptr;  // Windows: the file mapping object
};

// Room that disk-backed memory leaves free on its disk, for the user's saves and the rest of
// the system.
inline constexpr std::uint64_t kDiskPagesHeadroom = std::uint64_t{256} << 20;

}  // namespace tallyspot::system

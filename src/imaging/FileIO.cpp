#include "imaging/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <utility>

#include "imaging/Errors.h"
#include "imaging/RasterImage.h"

namespace tallyspot {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and tells whether the data reached the file system; some file systems report
  // write errors only here.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Hands the file the producer's pieces, which must come to exactly size bytes: where the file
// is written in place, only that much room was reserved.
void Produce(int fd, std::uint64_t size, const std::function<void(const ByteSink&)>& produce) {
  std::uint64_t written = 0;
  produce([fd, size, &written](std::span<const std::uint8_t> piece) {
    if (piece.size() > size - written || !WriteAll(fd, piece)) throw EWriteError();
    written += piece.size();
  });
  if (written != size) throw EWriteError();
}

// Opens a file that was seen to be regular, and makes sure it still is. O_NONBLOCK keeps the
// open from waiting, should a pipe have taken the file's place since it was looked at. A
// regular file ignores the flag, except one under a lease (a Samba or NFS server holds them),
// whose open then fails with EWOULDBLOCK instead of waiting for the lease to be given back: a
// regular file is worth that wait, so it is opened once more without the flag.
int OpenRegular(const std::string& path, int flags, struct stat* st) {
  flags |= O_CLOEXEC | O_NOCTTY;
  int fd = ::open(path.c_str(), flags | O_NONBLOCK);
  if (fd < 0 && errno == EWOULDBLOCK) fd = ::open(path.c_str(), flags);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Takes the room that size bytes of content need in the file, counting the blocks it already
// has, before any of its bytes is written over. Returns 0 or the error. FALLOC_FL_KEEP_SIZE
// takes the room without changing the file; a file system that cannot keep the size reserves
// by growing the file to the new length, with zeros past its old end. glibc's posix_fallocate
// would go on, on a file system with no fallocate at all, to write a byte into every block, but
// such file systems (NFS before 4.2, most FUSE ones) report a full disk only when the data are
// flushed, so that would prove nothing: EOPNOTSUPP is returned instead.
int ReserveRoom(int fd, std::uint64_t size) {
  if (size == 0) return 0;
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
  const auto length = static_cast<off_t>(size);
  for (const int mode : {FALLOC_FL_KEEP_SIZE, 0}) {
    int result;
    do {
      result = ::fallocate(fd, mode, 0, length) == 0 ? 0 : errno;
    } while (result == EINTR);
    if (result != EOPNOTSUPP) return result;
  }
  return EOPNOTSUPP;
}

ReserveFunction& ReserveCall() {
  static ReserveFunction call = ReserveRoom;
  return call;
}

SyncFunction& SyncCall() {
  static SyncFunction call = ::fsync;
  return call;
}

// Flushes a file's data to the disk. A file system that cannot flush this file says so with
// EINVAL or ENOTSUP; there is nothing more to do then. Any other failure means the data may
// never reach the disk, as when a write stops short.
bool Flush(int fd) {
  int result;
  do {
    result = SyncCall()(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno == EINVAL || errno == ENOTSUP;
}

// Makes a rename in the folder last through a power cut. The file is already whole under its
// new name when this runs, so a folder that cannot be flushed fails nothing.
void FlushFolder(const std::string& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) Flush(fd.get());
}

// Writes over the target itself, which is done only where a replacement cannot be made or would
// be wrong. The room for the new content is taken first, so a full disk fails the save with the
// old file whole; the old bytes are then written over from the start, and the file is cut to
// the new length only at the end. What remains at risk is the old content under a failure of
// the device itself, or a crash, part way through the write.
void WriteInPlace(const std::string& target, const std::string& path, std::uint64_t size,
                  const std::function<void(const ByteSink&)>& produce) {
  struct stat st {};
  FileDescriptor fd(OpenRegular(target, O_WRONLY, &st));
  if (fd.get() < 0) throw EFCreateError(path);
  const int reserved = ReserveCall()(fd.get(), size);
  // A file system that cannot reserve room at all is written as before, with the old content at
  // risk should the disk fill up: refusing would leave such a file impossible to save.
  if (reserved != 0 && reserved != EOPNOTSUPP) {
    // Room taken before the call gave up, and the zeros of a file grown to reserve, go again.
    if (size > static_cast<std::uint64_t>(st.st_size)) {
      [[maybe_unused]] const int cut = ::ftruncate(fd.get(), st.st_size);
    }
    throw EWriteError();
  }
  Produce(fd.get(), size, produce);
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) throw EWriteError();
  if (!Flush(fd.get()) || !fd.Close()) throw EWriteError();
}

// The folder refused us for want of permission, not for want of room: writing the target in
// place is then the only way to save. A full disk or a failing device never gets there, since
// writing in place would then put the old file at risk for a save that cannot succeed.
bool RefusedForPermission(int error) {
  return error == EACCES || error == EPERM;
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
  // Looked at before it is opened: opening a pipe lets a writer waiting on it go on, only for
  // its data to be thrown away, and opening a serial line or a tape drive does things of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw EFOpenError(path);
  fd_ = OpenRegular(path, O_RDONLY, &st);
  if (fd_ < 0) throw EFOpenError(path);
  size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InputFile::Read(std::uint8_t* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(fd_, dst + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EFOpenError(path_);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void InputFile::Seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    throw EFOpenError(path_);
  }
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  InputFile file(path);
  return ReadWholeFile(file);
}

std::vector<std::uint8_t> ReadWholeFile(InputFile& file) {
  if (file.Size() > MaxRasterBytes()) throw EOutOfMemory();
  file.Seek(0);
  // The size is a hint only: the file may change while it is read. One byte more than the size
  // lets the read that finds the end happen without growing.
  std::vector<std::uint8_t> bytes;
  std::size_t size = 0;
  try {
    bytes.resize(static_cast<std::size_t>(file.Size()) + 1);
    for (;;) {
      if (size == bytes.size()) {
        // A file that grows while it is read still may not pass the limit.
        if (size > MaxRasterBytes()) throw EOutOfMemory();
        bytes.resize(std::max<std::size_t>(2 * size, 65536));
      }
      const std::size_t n = file.Read(bytes.data() + size, bytes.size() - size);
      if (n == 0) break;
      size += n;
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  bytes.resize(size);
  return bytes;
}

void WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> bytes) {
  WriteFileReplacingInPieces(path, bytes.size(), [bytes](const ByteSink& sink) { sink(bytes); });
}

SyncFunction SetSyncFunction(SyncFunction sync) {
  return std::exchange(SyncCall(), sync);
}

ReserveFunction SetReserveFunction(ReserveFunction reserve) {
  return std::exchange(ReserveCall(), reserve);
}

void WriteFileReplacingInPieces(const std::string& path, std::uint64_t size,
                                const std::function<void(const ByteSink&)>& produce) {
  if (path.empty()) throw EFCreateError(path);
  std::string target = path;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
    // A save makes a regular file. A pipe would hold the window until something reads from it,
    // and a device or a socket is no place for a picture: like a folder, each is refused before
    // it is opened.
    if (!S_ISREG(st.st_mode)) throw EFCreateError(path);
    // A file with no write permission for anyone is read-only to the user, even where the
    // process could override it (as root): replacing it would defeat that protection.
    if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
      throw EFCreateError(path);
    }
    // Replacing one of several hard links would part it from the others, which would go on
    // holding the old content; the user saved to the file they all share.
    if (st.st_nlink > 1) return WriteInPlace(target, path, size, produce);
  }

  const std::string folder = FolderOf(target);
  std::string temp = folder + "/." + NameOf(target) + ".XXXXXX";
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    // A folder we may not write in, holding a file we may: the file can still be saved, in
    // place.
    if (exists && RefusedForPermission(errno)) return WriteInPlace(target, path, size, produce);
    throw EFCreateError(path);
  }
  const mode_t mode = exists ? (st.st_mode & 07777) : NewFileMode();
  ::fchmod(fd.get(), mode);

  try {
    Produce(fd.get(), size, produce);
  } catch (...) {
    fd.Close();
    ::unlink(temp.c_str());
    throw;
  }
  // The content reaches the disk before the name points at it: a crash just after the rename
  // must not leave an empty or half-written file where the old one was.
  if (!Flush(fd.get()) || !fd.Close()) {
    ::unlink(temp.c_str());
    throw EWriteError();
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    // In a sticky folder (such as /tmp) only a file's owner may replace it, though others may
    // write to it.
    if (exists && RefusedForPermission(error)) return WriteInPlace(target, path, size, produce);
    throw EFCreateError(path);
  }
  FlushFolder(folder);
}

}  // namespace tallyspot

#include "imaging/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "imaging/Errors.h"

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

void Produce(int fd, const std::function<void(const ByteSink&)>& produce) {
  produce([fd](std::span<const std::uint8_t> piece) {
    if (!WriteAll(fd, piece)) throw EWriteError();
  });
}

void WriteInPlace(const std::string& target, const std::string& path,
                  const std::function<void(const ByteSink&)>& produce) {
  FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (fd.get() < 0) throw EFCreateError(path);
  Produce(fd.get(), produce);
  if (!fd.Close()) throw EWriteError();
}

}  // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw EFOpenError(path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) throw EFOpenError(path);

  // The size is a hint only: the file may change while it is read, and pipes have none. One
  // byte more than the size lets the read that finds the end happen without growing.
  const std::size_t hint =
      S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::vector<std::uint8_t> bytes;
  std::size_t size = 0;
  try {
    bytes.resize(hint + 1);
    for (;;) {
      if (size == bytes.size()) bytes.resize(std::max<std::size_t>(2 * size, 65536));
      const ssize_t n = ::read(fd.get(), bytes.data() + size, bytes.size() - size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EFOpenError(path);
      if (n == 0) break;
      size += static_cast<std::size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  bytes.resize(size);
  return bytes;
}

void WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> bytes) {
  WriteFileReplacingInPieces(path, [bytes](const ByteSink& sink) { sink(bytes); });
}

void WriteFileReplacingInPieces(const std::string& path,
                                const std::function<void(const ByteSink&)>& produce) {
  if (path.empty()) throw EFCreateError(path);
  std::string target = path;
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
    if (S_ISDIR(st.st_mode)) throw EFCreateError(path);
    if (!S_ISREG(st.st_mode)) return WriteInPlace(target, path, produce);
    // A file with no write permission for anyone is read-only to the user, even where the
    // process could override it (as root): replacing it would defeat that protection.
    if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
      throw EFCreateError(path);
    }
  }

  std::string temp = FolderOf(target) + "/." + NameOf(target) + ".XXXXXX";
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) throw EFCreateError(path);
  const mode_t mode = exists ? (st.st_mode & 07777) : NewFileMode();
  ::fchmod(fd.get(), mode);

  try {
    Produce(fd.get(), produce);
  } catch (...) {
    fd.Close();
    ::unlink(temp.c_str());
    throw;
  }
  if (!fd.Close()) {
    ::unlink(temp.c_str());
    throw EWriteError();
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    throw EFCreateError(path);
  }
}

}  // namespace tallyspot

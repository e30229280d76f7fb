#include "imaging/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <utility>

#include "imaging/Errors.h"
#include "imaging/RasterImage.h"

namespace tallyspot {

namespace {

// Throws the error the user sees, having written the system's own account of the failure
// beside it on the program's diagnostic output: the user's message names the file and the
// kind of failure, the system's says why.
template <typename Error, typename... Args>
[[noreturn]] void FailFor(const std::string& reason, Args&&... args) {
  const Error error(std::forward<Args>(args)...);
  if (!reason.empty()) std::fprintf(stderr, "tallyspot: %s: %s\n", error.what(), reason.c_str());
  throw error;
}

// The same for the failure of the system call just made.
template <typename Error, typename... Args>
[[noreturn]] void Fail(Args&&... args) {
  FailFor<Error>(system::LastSystemError(), std::forward<Args>(args)...);
}

// Writes a file's content piece by piece, and has the system start writing each few megabytes
// to the disk as soon as they are complete: the flush that ends a save then waits for the last
// of them only, and the disk works while the rest of the content is being made.
class PieceWriter {
 public:
  explicit PieceWriter(system::File& file) : file_(file) {}

  void Write(std::span<const std::uint8_t> piece) {
    if (!file_.WriteAll(piece.data(), piece.size())) Fail<EWriteError>();
    written_ += piece.size();
    if (written_ - started_ >= kWritebackStep) {
      system::StartWriteback(file_.Native(), started_, written_ - started_);
      started_ = written_;
    }
  }
  std::uint64_t Written() const { return written_; }

 private:
  static constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;
  system::File& file_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;
};

// Hands the file the producer's pieces, which must come to exactly size bytes: where the file
// is written in place, only that much room was reserved.
void Produce(system::File& file, std::uint64_t size,
             const std::function<void(const ByteSink&)>& produce) {
  PieceWriter writer(file);
  produce([&writer, size](std::span<const std::uint8_t> piece) {
    if (piece.size() > size - writer.Written()) throw EWriteError();
    writer.Write(piece);
  });
  if (writer.Written() != size) throw EWriteError();
}

// The system says it cannot do this on this file system; ENOTSUP and EOPNOTSUPP are one value
// on Linux, two elsewhere.
bool Unsupported(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP;
}

ReserveFunction& ReserveCall() {
  static ReserveFunction call = system::ReserveRoom;
  return call;
}

SyncFunction& SyncCall() {
  static SyncFunction call = system::FlushToDisk;
  return call;
}

// Flushes a file's data to the disk and returns 0 or the error. A file system that cannot flush
// this file says so with EINVAL or ENOTSUP; there is nothing more to do then.
int Flush(system::NativeFile file) {
  int result;
  do {
    result = SyncCall()(file);
  } while (result == EINTR);
  return result == EINVAL || Unsupported(result) ? 0 : result;
}

// A failed flush means the data may never reach the disk, as when a write stops short; but an
// error the system layer could not name says nothing of the sort, and the file is reported as
// not made.
void FlushOrFail(system::NativeFile file, const std::string& path) {
  const int error = Flush(file);
  if (error == system::kOtherError) Fail<EFCreateError>(path);
  if (error != 0) Fail<EWriteError>();
}

// Makes a rename in the folder last through a power cut. The file is already whole under its
// new name when this runs, so a folder that cannot be flushed fails nothing.
void FlushFolderOf(const std::string& path) {
  const system::File folder = system::OpenFolderOf(path);
  if (folder.IsOpen()) Flush(folder.Native());
}

// Writes over the target itself, which is done only where a replacement cannot be made or would
// be wrong. The room for the new content is taken first, so a full disk fails the save with the
// old file whole; the old bytes are then written over from the start, and the file is cut to
// the new length only at the end. What remains at risk is the old content under a failure of
// the device itself, or a crash, part way through the write.
void WriteInPlace(const std::string& target, const std::string& path, std::uint64_t size,
                  const std::function<void(const ByteSink&)>& produce) {
  std::uint64_t old_size = 0;
  system::File file = system::OpenInPlace(target, old_size);
  if (!file.IsOpen()) Fail<EFCreateError>(path);
  const int reserved = ReserveCall()(file.Native(), size);
  // A file system that cannot reserve room at all is written as before, with the old content at
  // risk should the disk fill up: refusing would leave such a file impossible to save.
  if (reserved != 0 && !Unsupported(reserved)) {
    // Room taken before the call gave up, and the zeros of a file grown to reserve, go again.
    const std::string reason = system::LastSystemError();
    if (size > old_size) file.Resize(old_size);
    // Nothing of the file is written yet: an error the system layer could not name is not
    // taken for a shortage of room.
    if (reserved == system::kOtherError) FailFor<EFCreateError>(reason, path);
    FailFor<EWriteError>(reason);
  }
  Produce(file, size, produce);
  if (!file.Resize(size)) Fail<EWriteError>();
  FlushOrFail(file.Native(), path);
  if (!file.Close()) Fail<EWriteError>();
}

// The folder refused us for want of permission, not for want of room: writing the target in
// place is then the only way to save. A full disk or a failing device never gets there, since
// writing in place would then put the old file at risk for a save that cannot succeed.
bool RefusedForPermission(int error) {
  return error == EACCES || error == EPERM;
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
  file_ = system::OpenForReading(path, size_);
  if (!file_.IsOpen()) Fail<EFOpenError>(path);
}

InputFile::~InputFile() = default;

std::size_t InputFile::Read(std::uint8_t* dst, std::size_t n) {
  const std::int64_t got = file_.Read(dst, n);
  if (got < 0) Fail<EFOpenError>(path_);
  return static_cast<std::size_t>(got);
}

void InputFile::Seek(std::uint64_t offset) {
  if (!file_.Seek(offset)) throw EFOpenError(path_);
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
  const system::Target target = system::LookAt(path);
  if (target.exists) {
    // A save makes a regular file. A pipe would hold the window until something reads from it,
    // and a device or a socket is no place for a picture: like a folder, each is refused before
    // it is opened.
    if (!target.regular || !target.writable) Fail<EFCreateError>(path);
    // Replacing one of several hard links would part it from the others, which would go on
    // holding the old content; the user saved to the file they all share.
    if (target.shared) return WriteInPlace(target.path, path, size, produce);
  }

  system::Replacement replacement;
  if (const int error = replacement.Begin(target); error != 0) {
    // A folder we may not write in, holding a file we may: the file can still be saved, in
    // place.
    if (target.exists && RefusedForPermission(error)) {
      return WriteInPlace(target.path, path, size, produce);
    }
    Fail<EFCreateError>(path);
  }
  // Should the producer fail, the replacement takes its file away as the error passes.
  Produce(replacement.file(), size, produce);
  // The content reaches the disk before the name points at it: a crash just after the rename
  // must not leave an empty or half-written file where the old one was.
  FlushOrFail(replacement.file().Native(), path);
  if (const int error = replacement.Commit(); error != 0) {
    if (error == EIO) Fail<EWriteError>();
    // In a sticky folder (such as /tmp) only a file's owner may replace it, though others may
    // write to it.
    if (target.exists && RefusedForPermission(error)) {
      return WriteInPlace(target.path, path, size, produce);
    }
    Fail<EFCreateError>(path);
  }
  FlushFolderOf(target.path);
}

void WriteFileReplacingAsMade(const std::string& path,
                              const std::function<void(const ByteSink&)>& produce) {
  if (path.empty()) throw EFCreateError(path);
  const system::Target target = system::LookAt(path);
  // Writing in place needs the size before the first byte: the content is made in memory.
  const auto in_place = [&] {
    std::vector<std::uint8_t> bytes;
    try {
      produce([&bytes](std::span<const std::uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
      });
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
    WriteInPlace(target.path, path, bytes.size(), [&bytes](const ByteSink& sink) { sink(bytes); });
  };
  if (target.exists) {
    if (!target.regular || !target.writable) Fail<EFCreateError>(path);
    if (target.shared) return in_place();
  }

  system::Replacement replacement;
  if (const int error = replacement.Begin(target); error != 0) {
    if (target.exists && RefusedForPermission(error)) return in_place();
    Fail<EFCreateError>(path);
  }
  PieceWriter writer(replacement.file());
  produce([&writer](std::span<const std::uint8_t> piece) { writer.Write(piece); });
  FlushOrFail(replacement.file().Native(), path);
  if (const int error = replacement.Commit(); error != 0) {
    if (error == EIO) Fail<EWriteError>();
    if (target.exists && RefusedForPermission(error)) return in_place();
    Fail<EFCreateError>(path);
  }
  FlushFolderOf(target.path);
}

}  // namespace tallyspot

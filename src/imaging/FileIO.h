// Whole-file reading and writing for the picture readers and writers.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "system/System.h"

namespace tallyspot {

// Every failure below that the system reported also writes the system's own account of it (the
// call, the name, the system's code and text) to stderr, beside the message the user sees,
// which stays the same whatever the system said.

// A picture file open for reading. Only regular files (or links to one) are opened: a pipe, a
// device, a socket or a folder is refused with EFOpenError before it is opened, so a user who
// picks one never sees a frozen window, and nothing on the other side of it notices. How much
// of a file may be read is for the reader to say: a BMP file is more than its raster.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The size the file had when it was opened; it may change while it is read.
  std::uint64_t Size() const { return size_; }
  // Reads up to n bytes into dst and returns how many came; fewer than n only at the end of the
  // file. A read that fails gives EFOpenError with the path.
  std::size_t Read(std::uint8_t* dst, std::size_t n);
  // Moves the read position to offset bytes from the file's start.
  void Seek(std::uint64_t offset);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  system::File file_;
  std::uint64_t size_ = 0;
};

// Reads the whole file through InputFile, with its refusals. Throws EFOpenError with the path
// when it cannot be opened or read. The file is held whole in memory, so one larger than the
// raster limit (MaxRasterBytes) is refused with EOutOfMemory before a byte of it is read.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);
// The same for a file already open, read from its start.
std::vector<std::uint8_t> ReadWholeFile(InputFile& file);

// Puts exactly these bytes under path, which must name a regular file or none: a folder, a
// pipe, a device or a socket (on Windows also a device name such as NUL.bmp) gives
// EFCreateError with the path and is not opened. The bytes go to a temporary file in the
// target's folder first, flushed to the disk, which then replaces the target by a rename, and
// the folder is flushed too; so after a failure or a crash at any point the name holds the old
// file as it was or the new one whole. A failure leaves no temporary file behind, and neither
// does a crash (or a kill) where the system can make a file that goes with the process (Linux's
// unnamed files, Windows' deletion on close); elsewhere one between its making and the rename
// leaves it, as ".<name>.XXXXXX" beside the target. A target that cannot be written (read-only,
// or on Windows held open by a program that lets nobody write it) gives EFCreateError with the
// path; a write that stops short (disk full) gives EWriteError. A link is followed and its
// target replaced.
// Where the target cannot or must not be replaced, it is written in place: a file with several
// hard links, which go on sharing it; a writable file in a folder that takes no new file from
// us, or in a sticky folder (such as /tmp) where it is not ours. The room for the new content
// is reserved first, so a full disk still gives EWriteError with the old file whole; only a
// failing device or a crash during the write itself, or a file system that cannot reserve
// room, leaves a file that is part old and part new.
void WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> bytes);

// Takes the pieces of a file being written, in order.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// WriteFileReplacing for content made piece by piece: produce hands every piece to the sink it
// is given, so a large picture can be saved without a second, file-sized copy of it in memory.
// The pieces must come to exactly size bytes, the room a write in place reserves; more or
// fewer fail the save with EWriteError. Everything above holds; an error thrown by produce
// itself is passed on once the temporary file is gone (in place, after some pieces, the file
// is then part new). When the target turns out to be writable only in place after the
// temporary file was written (a sticky folder), produce runs a second time.
void WriteFileReplacingInPieces(const std::string& path, std::uint64_t size,
                                const std::function<void(const ByteSink&)>& produce);

// WriteFileReplacingInPieces for content whose size is known only once it is made, such as an
// encoder's output: its pieces go to the temporary file as they come, so the content is never
// held whole in memory. Where the target must be written in place, which takes the room for
// the content first, the pieces are gathered in memory and then written as WriteFileReplacing
// writes them (produce runs a second time when that turns out only after the temporary file
// was written). Everything above holds.
void WriteFileReplacingAsMade(const std::string& path,
                              const std::function<void(const ByteSink&)>& produce);

// The call that flushes a file or a folder to the disk, system::FlushToDisk (fsync(2),
// FlushFileBuffers) unless replaced: returns 0 or an errno value. Saves flush through it, so
// that a test can watch what they flush and when; returns the one it replaces.
using SyncFunction = int (*)(system::NativeFile file);
SyncFunction SetSyncFunction(SyncFunction sync);

// The call that reserves room for size bytes in a file about to be written in place: returns 0,
// or an errno value (EOPNOTSUPP where the file system cannot reserve). A test that cannot make
// a small file system stands in for a full one through it; returns the one it replaces.
using ReserveFunction = int (*)(system::NativeFile file, std::uint64_t size);
ReserveFunction SetReserveFunction(ReserveFunction reserve);

}  // namespace tallyspot

// Where a picture reader takes its bytes from: bytes already in memory, or a file read piece by
// piece through one reused buffer. A reader written against ByteSource takes the same path for
// both, so a file and the same bytes in memory decode alike, down to the errors they raise.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "imaging/FileIO.h"
#include "imaging/JobBeside.h"

namespace tallyspot {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The size of the input when reading began, and how far into it the reader is. Bytes a file
  // gains while it is read are not seen, so a file reads like a snapshot of its first size.
  std::uint64_t Size() const { return size_; }
  std::uint64_t Position() const { return position_; }
  std::uint64_t Remaining() const { return size_ > position_ ? size_ - position_ : 0; }

  // Up to n bytes from the position on, moving past them; fewer only where the input ends (or
  // a file shrank). The bytes stay valid until the next call.
  virtual std::span<const std::uint8_t> Next(std::size_t n) = 0;
  // Moves forward n bytes without looking at them; n is at most Remaining().
  virtual void Skip(std::uint64_t n) = 0;

 protected:
  explicit ByteSource(std::uint64_t size) : size_(size) {}
  std::uint64_t position_ = 0;

 private:
  std::uint64_t size_;
};

// Bytes in memory, handed out in place.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes)
      : ByteSource(bytes.size()), bytes_(bytes) {}
  std::span<const std::uint8_t> Next(std::size_t n) override;
  void Skip(std::uint64_t n) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A picture file, opened with InputFile's refusals. Each Next reads into one of two buffers,
// each grown to the largest piece it is asked to hold and then reused, so reading a file of any
// size costs those two and no more. Large pieces of a large file are read one ahead, on a thread
// beside the reader, into the buffer the reader is not using: the copy out of the system's file
// cache then overlaps the reader's work on the piece before, which on a picture of hundreds of
// megapixels halves the time the reading thread spends.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::string& path);
  // A file already open, read from its start; it must outlive the source.
  explicit FileSource(InputFile& file);
  ~FileSource() override;
  std::span<const std::uint8_t> Next(std::size_t n) override;
  void Skip(std::uint64_t n) override;

 private:
  explicit FileSource(std::unique_ptr<InputFile> owned);
  std::uint8_t* Buffer(int which, std::size_t n);

  std::unique_ptr<InputFile> owned_;  // the file opened by path, or none
  InputFile& file_;
  std::unique_ptr<std::uint8_t[]> buffers_[2];
  std::size_t capacities_[2] = {0, 0};
  int current_ = 0;  // the buffer the last piece was handed out in
  // The read of the next piece, made at the first large piece: how much it asked for, where
  // from, and what came. Last, so that a read still running ends before the buffers go.
  std::size_t ahead_count_ = 0;
  std::uint64_t ahead_position_ = 0;
  std::size_t ahead_got_ = 0;
  std::unique_ptr<JobBeside> ahead_;
};

}  // namespace tallyspot

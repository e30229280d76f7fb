#include "imaging/ByteSource.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "imaging/Errors.h"

namespace tallyspot {

std::span<const std::uint8_t> MemorySource::Next(std::size_t n) {
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, Remaining()));
  const auto piece = bytes_.subspan(static_cast<std::size_t>(position_), count);
  position_ += count;
  return piece;
}

void MemorySource::Skip(std::uint64_t n) {
  position_ += std::min(n, Remaining());
}

namespace {
// Pieces at least this large, of files at least this large, are read one ahead.
constexpr std::size_t kAheadPiece = std::size_t{256} << 10;
constexpr std::uint64_t kAheadFile = std::uint64_t{64} << 20;
}  // namespace

FileSource::FileSource(const std::string& path) : FileSource(std::make_unique<InputFile>(path)) {}

FileSource::FileSource(std::unique_ptr<InputFile> owned)
    : ByteSource(owned->Size()), owned_(std::move(owned)), file_(*owned_) {}

FileSource::FileSource(InputFile& file) : ByteSource(file.Size()), file_(file) {
  file_.Seek(0);
}

FileSource::~FileSource() = default;

std::uint8_t* FileSource::Buffer(int which, std::size_t n) {
  if (n > capacities_[which]) {
    // Left uninitialised: only what the file delivers is ever looked at.
    try {
      buffers_[which].reset(new std::uint8_t[n]);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
    capacities_[which] = n;
  }
  return buffers_[which].get();
}

std::span<const std::uint8_t> FileSource::Next(std::size_t n) {
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, Remaining()));
  std::size_t got = 0;
  if (ahead_ && ahead_->Started()) {
    ahead_->Wait();
    if (ahead_count_ == count && ahead_position_ == position_) {
      // The piece read ahead is the one asked for.
      got = ahead_got_;
      current_ = 1 - current_;
    } else {
      // A guess that missed: its bytes go, and the file is read again from where we are.
      file_.Seek(position_);
      got = file_.Read(Buffer(current_, count), count);
    }
  } else {
    got = file_.Read(Buffer(current_, count), count);
  }
  position_ += got;
  const std::span<const std::uint8_t> piece(buffers_[current_].get(), got);
  // The next piece of the same size, read while this one is used.
  const std::size_t next = static_cast<std::size_t>(std::min<std::uint64_t>(count, Remaining()));
  if (got == count && count >= kAheadPiece && next == count && Size() >= kAheadFile) {
    if (!ahead_) {
      try {
        ahead_ = std::make_unique<JobBeside>();
      } catch (const std::system_error&) {
        return piece;  // no thread to be had: the next piece is read when asked for
      }
    }
    std::uint8_t* into = Buffer(1 - current_, next);
    ahead_count_ = next;
    ahead_position_ = position_;
    ahead_->Start([this, into, next] { ahead_got_ = file_.Read(into, next); });
  }
  return piece;
}

void FileSource::Skip(std::uint64_t n) {
  if (ahead_) ahead_->Wait();
  position_ += std::min(n, Remaining());
  file_.Seek(position_);
}

}  // namespace tallyspot

#include "imaging/ByteSource.h"

#include <algorithm>
#include <new>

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

FileSource::FileSource(const std::string& path) : FileSource(std::make_unique<InputFile>(path)) {}

FileSource::FileSource(std::unique_ptr<InputFile> owned)
    : ByteSource(owned->Size()), owned_(std::move(owned)), file_(*owned_) {}

FileSource::FileSource(InputFile& file) : ByteSource(file.Size()), file_(file) {
  file_.Seek(0);
}

std::span<const std::uint8_t> FileSource::Next(std::size_t n) {
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, Remaining()));
  if (count > capacity_) {
    // Left uninitialised: only what the file delivers is ever looked at.
    try {
      buffer_.reset(new std::uint8_t[count]);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
    capacity_ = count;
  }
  const std::size_t got = file_.Read(buffer_.get(), count);
  position_ += got;
  return {buffer_.get(), got};
}

void FileSource::Skip(std::uint64_t n) {
  position_ += std::min(n, Remaining());
  file_.Seek(position_);
}

}  // namespace tallyspot

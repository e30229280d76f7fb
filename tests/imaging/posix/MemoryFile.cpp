/*
 * Keeps bytes in a memory file with no name on disk, readable through a /proc path that works
 * while the object lives.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

#include "../BmpLoadMatchesDecode.h"

namespace tallyspot::testing {

MemoryFile::MemoryFile() : fd_(::memfd_create("bmp-test", MFD_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("no memory file");
}

MemoryFile::~MemoryFile() {
  ::close(fd_);
}

std::string MemoryFile::Hold(const std::vector<std::uint8_t>& bytes) const {
  // Emptied first, so that shorter new contents are not followed by the tail of longer old ones.
  if (::ftruncate(fd_, 0) != 0) throw std::runtime_error("memory file not emptied");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) throw std::runtime_error("memory file not written");
    done += static_cast<std::size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd_);
}

}  // namespace tallyspot::testing

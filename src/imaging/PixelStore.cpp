#include "imaging/PixelStore.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "imaging/MemoryHints.h"

namespace tallyspot {

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a raster is small enough that the ordinary heap serves it best.
constexpr std::size_t kMappedStore = 4 * kHugePage;

// Anonymous memory on a huge-page boundary, marked for huge pages: a photograph that is decoded
// whole then costs some 50 page faults per 100 MB instead of 25,000. Pages nobody writes stay
// unbacked (a read of them sees the system's shared zero page).
std::uint32_t* MapZeros(std::size_t bytes) {
  const std::size_t slack = kHugePage - kPage;
  void* p =
      ::mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::size_t head = aligned - start;
  if (head > 0) ::munmap(p, head);
  if (slack > head) ::munmap(reinterpret_cast<void*>(aligned + bytes), slack - head);
  PreferHugePages(reinterpret_cast<void*>(aligned), bytes);
  return reinterpret_cast<std::uint32_t*>(aligned);
}

// A fill smaller than this is written: the mappings would cost more than they save.
constexpr std::size_t kSharedFill = 4 * kHugePage;
// At most this many mappings for one fill, so that fills stay far below the system's limit on
// a process's mappings (vm.max_map_count, 65530 by default); the block grows instead.
constexpr std::size_t kMaxFillMappings = 1024;

void MapOrThrow(void* at, std::size_t bytes, int flags, int fd) {
  if (::mmap(at, bytes, PROT_READ | PROT_WRITE, flags | MAP_PRIVATE | MAP_FIXED, fd, 0) ==
      MAP_FAILED) {
    throw std::bad_alloc();
  }
}

// A sealed-off block of memory of the given size holding value in every word, as a file that
// can be mapped; -1 when the system offers none.
int PatternBlock(std::size_t bytes, std::uint32_t value) {
  const int fd = ::memfd_create("tallyspot-fill", MFD_CLOEXEC);
  if (fd < 0) return -1;
  void* p = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
    p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (p == MAP_FAILED) {
    ::close(fd);
    return -1;
  }
  std::fill_n(static_cast<std::uint32_t*>(p), bytes / sizeof(std::uint32_t), value);
  ::munmap(p, bytes);
  return fd;
}

// Looks at 64 bytes at a time, so a page of a picture is usually judged by its first line.
bool AllZero(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 64) {
    std::uint64_t acc = 0;
    for (std::size_t k = 0; k < 64; k += sizeof acc) {
      std::uint64_t w;
      std::memcpy(&w, p + i + k, sizeof w);
      acc |= w;
    }
    if (acc != 0) return false;
  }
  return true;
}

}  // namespace

// Maps whole pages [at, at + bytes) over by pages that read as value. Should the system refuse
// a mapping, that part is mapped afresh and written instead; should it refuse that too, which
// leaves a hole, this throws and the store must be discarded.
void PixelStore::MapFill(std::uint32_t* at, std::size_t bytes, std::uint32_t value) {
  auto* bytes_at = reinterpret_cast<unsigned char*>(at);
  if (value == 0) {
    MapOrThrow(at, bytes, MAP_ANONYMOUS, -1);
    PreferHugePages(at, bytes);
    return;
  }
  std::size_t block = kHugePage;
  if (bytes / block >= kMaxFillMappings) {
    block = (bytes / kMaxFillMappings + kPage) / kPage * kPage;
  }
  const int fd = PatternBlock(block, value);
  for (std::size_t offset = 0; offset < bytes; offset += block) {
    const std::size_t n = std::min(block, bytes - offset);
    if (fd >= 0 && ::mmap(bytes_at + offset, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                          0) != MAP_FAILED) {
      continue;
    }
    try {
      MapOrThrow(bytes_at + offset, n, MAP_ANONYMOUS, -1);
    } catch (...) {
      if (fd >= 0) ::close(fd);
      throw;
    }
    std::fill_n(reinterpret_cast<std::uint32_t*>(bytes_at + offset), n / sizeof value, value);
  }
  // The mappings keep the block alive.
  if (fd >= 0) ::close(fd);
}

PixelStore::PixelStore(std::size_t count) {
  if (count == 0) return;
  if (count > (SIZE_MAX - kHugePage) / sizeof(std::uint32_t)) throw std::bad_alloc();
  const std::size_t bytes = count * sizeof(std::uint32_t);
  if (bytes < kMappedStore) {
    data_ = static_cast<std::uint32_t*>(std::calloc(count, sizeof(std::uint32_t)));
    if (data_ == nullptr) throw std::bad_alloc();
  } else {
    // Whole huge pages, so that the last piece of the picture gets one too.
    mapped_ = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    data_ = MapZeros(mapped_);
  }
  count_ = count;
}

PixelStore::~PixelStore() {
  Release();
}

void PixelStore::Release() noexcept {
  if (mapped_ != 0) {
    ::munmap(data_, mapped_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  count_ = 0;
  mapped_ = 0;
}

// A copy writes only the pages that hold something: the new store is zeros already, and a page
// of zeros copied would cost a resident page for nothing. Checking a page costs a read that
// usually stops at its first word.
PixelStore::PixelStore(const PixelStore& other) : PixelStore(other.count_) {
  const auto* from = reinterpret_cast<const unsigned char*>(other.data_);
  auto* to = reinterpret_cast<unsigned char*>(data_);
  const std::size_t bytes = count_ * sizeof(std::uint32_t);
  if (mapped_ == 0) {
    if (bytes != 0) std::memcpy(to, from, bytes);
    return;
  }
  for (std::size_t offset = 0; offset < bytes; offset += kPage) {
    const std::size_t n = std::min(kPage, bytes - offset);
    if (n == kPage && AllZero(from + offset, n)) continue;
    std::memcpy(to + offset, from + offset, n);
  }
}

// A fill of many pages by one value makes its whole pages alike, so they need not each take
// memory: the page-aligned middle of the fill is mapped, copy on write, over a small block that
// holds the value (for 0, over fresh zeros). A write into the fill then costs only the page it
// lands in, and reads cost nothing. The ends of the fill, and small fills, are written as usual.
void PixelStore::Fill(std::size_t first, std::size_t count, std::uint32_t value) {
  std::uint32_t* begin = data_ + first;
  std::uint32_t* end = begin + count;
  if (mapped_ != 0) {
    const auto lo = (reinterpret_cast<std::uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
    const auto hi = reinterpret_cast<std::uintptr_t>(end) & ~(kPage - 1);
    if (hi > lo && hi - lo >= kSharedFill) {
      auto* middle = reinterpret_cast<std::uint32_t*>(lo);
      auto* after = reinterpret_cast<std::uint32_t*>(hi);
      std::fill(begin, middle, value);
      MapFill(middle, hi - lo, value);
      std::fill(after, end, value);
      return;
    }
  }
  std::fill(begin, end, value);
}

PixelStore& PixelStore::operator=(const PixelStore& other) {
  if (this != &other) *this = PixelStore(other);
  return *this;
}

PixelStore::PixelStore(PixelStore&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PixelStore& PixelStore::operator=(PixelStore&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    count_ = std::exchange(other.count_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

}  // namespace tallyspot

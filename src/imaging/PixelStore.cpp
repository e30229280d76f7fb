#include "imaging/PixelStore.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "system/System.h"

namespace tallyspot {

namespace {

using system::kLargePageBytes;
// Below this a raster is small enough that the ordinary heap serves it best.
constexpr std::size_t kMappedStore = 4 * kLargePageBytes;
// A fill smaller than this is written: handing its pages to the system would cost more than it
// saves.
constexpr std::size_t kSharedFill = 4 * kLargePageBytes;

PixelMemory& Sources() {
  static PixelMemory memory{system::AvailableMemoryBytes, system::ScratchFolder};
  return memory;
}

// Kept free of what the system can give: for the rest of the command (a file's pieces, a
// decoder's buffers, the pages of the file being read or written) and for other programs. An
// eighth of what is free, so that the margin grows with the work a machine is doing, and some
// more for small machines.
constexpr std::uint64_t kReserveFloor = std::uint64_t{64} << 20;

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

PixelMemory SetPixelMemory(PixelMemory memory) {
  return std::exchange(Sources(), memory);
}

std::uint64_t MemoryRoom() {
  const std::uint64_t available = Sources().available();
  const std::uint64_t reserve = available / 8 + kReserveFloor;
  return available > reserve ? available - reserve : 0;
}

PixelStore::PixelStore(std::size_t count) {
  if (count == 0) return;
  if (count > (SIZE_MAX - kLargePageBytes) / sizeof(std::uint32_t)) throw std::bad_alloc();
  const std::size_t bytes = count * sizeof(std::uint32_t);
  if (bytes < kMappedStore) {
    data_ = static_cast<std::uint32_t*>(std::calloc(count, sizeof(std::uint32_t)));
    if (data_ == nullptr) throw std::bad_alloc();
    count_ = count;
    return;
  }
  // Whole units of large memory, so that the last piece of the picture gets a huge page too.
  mapped_ = (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
  if (FitsInMemory(mapped_)) {
    // Memory from the system, whose pages cost nothing until written: a photograph that is
    // decoded whole then costs a page fault per huge page where the system has them, and a
    // picture whose file fills only a few rows costs only those rows.
    data_ = static_cast<std::uint32_t*>(system::AllocateZeroPages(mapped_));
  } else {
    auto disk = std::make_unique<system::DiskPages>();
    if (disk->Map(Sources().scratch_folder(), mapped_) == 0) {
      data_ = static_cast<std::uint32_t*>(disk->data());
      disk_ = std::move(disk);
    }
  }
  if (data_ == nullptr) {
    mapped_ = 0;
    throw std::bad_alloc();
  }
  count_ = count;
}

PixelStore::~PixelStore() {
  Release();
}

void PixelStore::Release() noexcept {
  if (disk_ != nullptr) {
    disk_.reset();
  } else if (mapped_ != 0) {
    system::FreePages(data_, mapped_);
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
  const std::size_t page = system::PageSize();
  for (std::size_t offset = 0; offset < bytes; offset += page) {
    const std::size_t n = std::min(page, bytes - offset);
    if (n == page && AllZero(from + offset, n)) continue;
    std::memcpy(to + offset, from + offset, n);
  }
}

// A fill of many pages by one value makes its whole pages alike, so they need not each take
// memory: the system is asked to make the page-aligned middle of the fill read as the value
// (where it can, by pages that share one block until written). A write into the fill then costs
// only the page it lands in, and reads cost nothing. The ends of the fill, and small fills, are
// written as usual.
void PixelStore::Fill(std::size_t first, std::size_t count, std::uint32_t value) {
  std::uint32_t* begin = data_ + first;
  std::uint32_t* end = begin + count;
  // Pages of a file are written out as they are: a fill shares nothing there.
  if (mapped_ != 0 && disk_ == nullptr) {
    const std::uintptr_t page = system::PageSize();
    const auto lo = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto hi = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
    if (hi > lo && hi - lo >= kSharedFill) {
      auto* middle = reinterpret_cast<std::uint32_t*>(lo);
      auto* after = reinterpret_cast<std::uint32_t*>(hi);
      std::fill(begin, middle, value);
      if (!system::FillPages(middle, hi - lo, value)) throw std::bad_alloc();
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
      mapped_(std::exchange(other.mapped_, 0)),
      disk_(std::move(other.disk_)) {}

PixelStore& PixelStore::operator=(PixelStore&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    count_ = std::exchange(other.count_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    disk_ = std::move(other.disk_);
  }
  return *this;
}

}  // namespace tallyspot

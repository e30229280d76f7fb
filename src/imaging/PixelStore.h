// The memory behind a raster's pixels. It starts as zeros that the system hands out lazily: a
// page costs neither time nor resident memory until something writes it, so a picture whose
// file fills only a few rows costs only those rows. Copies are deep.
//
// A large store is made in memory only while the system has the memory to give: asking for
// more gets a program killed (Linux's OOM killer, in the machine or in the program's cgroup)
// or pages the machine for minutes (Windows). A store that does not fit is backed by a file of
// its own in the user's cache folder, whose pages the system writes out and reads back as it
// needs; where the disk has no room either, making the store fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "system/System.h"

namespace tallyspot {

// Where large stores come from; tests put answers of their own in.
struct PixelMemory {
  // What the program may still take of memory (system::AvailableMemoryBytes).
  std::uint64_t (*available)();
  // The folder for stores backed by disk (system::ScratchFolder).
  std::string (*scratch_folder)();
};
// Sets the sources and returns those set before. Not while a store is being made.
PixelMemory SetPixelMemory(PixelMemory memory);

// How many bytes more a store or a buffer of the program may take in memory: what the system
// can give, less a reserve for all else the program and the system need meanwhile.
std::uint64_t MemoryRoom();
inline bool FitsInMemory(std::uint64_t bytes) {
  return bytes <= MemoryRoom();
}

class PixelStore {
 public:
  PixelStore() = default;
  // count zero words. Throws std::bad_alloc when the system refuses the memory.
  explicit PixelStore(std::size_t count);
  ~PixelStore();
  PixelStore(const PixelStore& other);
  PixelStore& operator=(const PixelStore& other);
  PixelStore(PixelStore&& other) noexcept;
  PixelStore& operator=(PixelStore&& other) noexcept;

  std::uint32_t* data() { return data_; }
  const std::uint32_t* data() const { return data_; }
  std::size_t size() const { return count_; }
  // Backed by a file on disk, for want of memory.
  bool OnDisk() const { return disk_ != nullptr; }

  // Sets count words from first on to value. A large fill shares its pages until they are
  // written. Throws std::bad_alloc when the system refuses memory; the store's contents are then
  // undefined and it must be discarded.
  void Fill(std::size_t first, std::size_t count, std::uint32_t value);

 private:
  void Release() noexcept;

  std::uint32_t* data_ = nullptr;
  std::size_t count_ = 0;
  // Bytes mapped from the system, 0 for a store on the heap.
  std::size_t mapped_ = 0;
  // The file behind a store backed by disk, which owns the mapping.
  std::unique_ptr<system::DiskPages> disk_;
};

}  // namespace tallyspot

// The memory behind a raster's pixels. It starts as zeros that the system hands out lazily: a
// page costs neither time nor resident memory until something writes it, so a picture whose
// file fills only a few rows costs only those rows. Copies are deep.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tallyspot {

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
};

}  // namespace tallyspot

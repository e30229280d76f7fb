// Has the system clear a large raster's fresh pages on another core while a decoder writes its
// rows. The first write to each fresh page otherwise stops the decoder while the system clears
// the page, and on a picture of hundreds of megapixels that clearing takes as long as the
// decoding of an uncompressed file itself. Only pages the data will fill are cleared: a file
// whose header claims a huge picture over a few bytes still costs only the rows it fills, and
// a little more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tallyspot {

class RasterImage;

class PagesAhead {
 public:
  enum class Order { kTopDown, kBottomUp };

  // For rows written into image from its first row down, or from its last row up. When the
  // decoder knows how many rows its data fill (filled_rows), the pages are cleared from the
  // last of those back towards the decoder, so that each side clears a share of its own
  // however fast the other is; otherwise they are cleared a bounded distance ahead of the rows
  // written. Does nothing for a raster small enough that a thread would cost more than it
  // saves, or where the system cannot clear pages without writing them.
  PagesAhead(RasterImage& image, Order order, std::int64_t filled_rows = -1);
  ~PagesAhead();
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  // The decoder has written this many rows, in its order. Cheap enough to call for every row.
  void Written(std::int64_t rows) {
    if (rows >= next_report_) Report(rows);
  }

  // How far ahead of the rows written pages are cleared where the extent of the data is not
  // known: the most a file whose data end early costs beyond its rows.
  static constexpr std::size_t kAheadBytes = std::size_t{32} << 20;

  // Ends the clearing and waits for it; the decoder calls this before it changes the raster's
  // pages in any other way than by writing pixels (a fill that maps pages over).
  void Stop();

 private:
  void Report(std::int64_t rows);
  void Run();
  void RunBackTowardsDecoder(std::unique_lock<std::mutex>& guard);
  void RunAheadOfDecoder(std::unique_lock<std::mutex>& guard);
  // Clears n bytes at offset in the decoder's order; false where the system cannot.
  bool Clear(std::size_t offset, std::size_t n) const;

  unsigned char* base_ = nullptr;  // the first byte of the raster's pages
  std::size_t bytes_ = 0;          // the raster's pages, in whole units of large memory
  std::size_t filled_ = 0;         // bytes the data fill, 0 when not known
  std::size_t row_bytes_ = 0;
  Order order_ = Order::kTopDown;
  std::int64_t next_report_ = INT64_MAX;

  std::mutex lock_;
  std::condition_variable wake_;
  std::size_t written_ = 0;  // bytes of rows written, in the decoder's order
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tallyspot

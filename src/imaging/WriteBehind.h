// Hands the pieces of a file to its sink on a thread of its own, so that the next piece is
// made while this one is written: a large BMP save then costs little more than writing its
// bytes, since turning 4-byte pixels into the file's 3-byte ones overlaps the copy into the
// system's file cache. Small files are written on the calling thread, as a thread would cost
// more than it saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/FileIO.h"
#include "imaging/JobBeside.h"

namespace tallyspot {

class WriteBehind {
 public:
  // Pieces of at most piece_bytes for a file of total_bytes. Throws EOutOfMemory when the
  // buffers cannot be had.
  WriteBehind(const ByteSink& sink, std::size_t piece_bytes, std::uint64_t total_bytes);
  // Lets the piece being written end and drops the rest: a writer that is left early is
  // failing anyway.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The buffer to fill next, piece_bytes long.
  std::uint8_t* Next() { return buffers_[next_].data(); }
  // Hands the buffer Next gave, its first used bytes filled, to the sink, once the piece before
  // is written. Throws what the sink threw for that one.
  void Hand(std::size_t used);
  // Waits until every piece handed is written; throws what the sink threw.
  void Finish();

 private:
  const ByteSink& sink_;
  std::vector<std::uint8_t> buffers_[2];
  int next_ = 0;                       // the buffer Next gives
  std::unique_ptr<JobBeside> writer_;  // none for a small file, or with no thread to be had
};

}  // namespace tallyspot

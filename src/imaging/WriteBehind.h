// Hands the pieces of a file to its sink on a thread of its own, so that the next piece is
// made while this one is written: a large BMP save then costs little more than writing its
// bytes, since turning 4-byte pixels into the file's 3-byte ones overlaps the copy into the
// system's file cache. Small files are written on the calling thread, as a thread would cost
// more than it saves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/FileIO.h"

namespace tallyspot {

class WriteBehind {
 public:
  // Pieces of at most piece_bytes for a file of total_bytes. Throws EOutOfMemory when the
  // buffers cannot be had.
  WriteBehind(const ByteSink& sink, std::size_t piece_bytes, std::uint64_t total_bytes);
  // Stops the writing after the piece being written, dropping what is still to be written: a
  // writer that is left early is failing anyway.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The buffer to fill next, piece_bytes long; waits while every buffer is still to be written.
  // Throws what the sink threw for an earlier piece.
  std::uint8_t* Next();
  // Hands the buffer Next gave, its first used bytes filled, to the sink.
  void Hand(std::size_t used);
  // Waits until every piece handed is written; throws what the sink threw.
  void Finish();

 private:
  void Run();
  void ThrowIfFailed();

  const ByteSink& sink_;
  std::vector<std::uint8_t> buffers_[2];
  int next_ = 0;  // the buffer Next gives

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::pair<int, std::size_t>> queue_;  // buffers handed and not yet written
  bool writing_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace tallyspot

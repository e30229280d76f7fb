// Pieces written on a thread beside their making: they must reach the sink whole and in order,
// and a failure on either side must end the save with its own error.
#include "imaging/WriteBehind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "imaging/Errors.h"

namespace tallyspot {
namespace {

constexpr std::size_t kPiece = 1 << 20;

std::uint8_t ByteAt(std::uint64_t offset) {
  return static_cast<std::uint8_t>(offset * 2654435761u >> 13);
}

// Makes total bytes in pieces of at most kPiece (the last one shorter) through the writer.
void Produce(WriteBehind& writer, std::uint64_t total) {
  for (std::uint64_t offset = 0; offset < total;) {
    std::uint8_t* piece = writer.Next();
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, total - offset));
    for (std::size_t i = 0; i < n; ++i) piece[i] = ByteAt(offset + i);
    writer.Hand(n);
    offset += n;
  }
  writer.Finish();
}

TEST(WriteBehind, PiecesReachTheSinkWholeAndInOrder) {
  // A small file written on the calling thread, and large ones beside it, one ending on a
  // piece's end and one short of it.
  for (const std::uint64_t total : {std::uint64_t{3} * kPiece / 2, std::uint64_t{24} * kPiece,
                                    std::uint64_t{24} * kPiece + 12345}) {
    SCOPED_TRACE(total);
    std::vector<std::uint8_t> got;
    const ByteSink sink = [&got](std::span<const std::uint8_t> piece) {
      got.insert(got.end(), piece.begin(), piece.end());
    };
    WriteBehind writer(sink, kPiece, total);
    Produce(writer, total);
    ASSERT_EQ(got.size(), total);
    std::uint64_t wrong = 0;
    for (std::uint64_t i = 0; i < total; ++i) wrong += got[i] != ByteAt(i);
    EXPECT_EQ(wrong, 0u);
  }
}

// A write that fails (a full disk) ends the making with the writer's own error, and nothing is
// written after it.
TEST(WriteBehind, AFailedWriteEndsTheSaveWithItsError) {
  for (const std::uint64_t total : {std::uint64_t{3} * kPiece, std::uint64_t{40} * kPiece}) {
    SCOPED_TRACE(total);
    int written = 0;
    int after_failure = 0;
    bool failed = false;
    const ByteSink sink = [&](std::span<const std::uint8_t>) {
      if (failed) ++after_failure;
      if (++written == 2) {
        failed = true;
        throw EWriteError();
      }
    };
    WriteBehind writer(sink, kPiece, total);
    EXPECT_THROW(Produce(writer, total), EWriteError);
    EXPECT_EQ(after_failure, 0);
  }
}

// The maker failing part way (out of memory for the markers) leaves the writer at once, without
// waiting for pieces that will never come.
TEST(WriteBehind, AMakerThatFailsLeavesTheWriterBehind) {
  int written = 0;
  const ByteSink sink = [&written](std::span<const std::uint8_t>) { ++written; };
  EXPECT_THROW(
      {
        WriteBehind writer(sink, kPiece, 64 * kPiece);
        for (int k = 0; k < 5; ++k) {
          writer.Next();
          writer.Hand(kPiece);
        }
        throw EOutOfMemory();
      },
      EOutOfMemory);
  EXPECT_LE(written, 5);
}

}  // namespace
}  // namespace tallyspot

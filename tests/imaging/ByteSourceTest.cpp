// A large file read in pieces, where each next piece of the same size is read ahead on another
// thread: whatever the reader asks next, it must get exactly the file's bytes from where it is.
#include "imaging/ByteSource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "TempFolder.h"

namespace tallyspot {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::uint64_t kFileBytes = 72 * kMiB + 12345;

std::uint8_t ByteAt(std::uint64_t offset) {
  return static_cast<std::uint8_t>((offset * 2654435761u) >> 11);
}

// One step of a reader: a piece of n bytes, or n bytes skipped.
struct Step {
  enum Kind { kNext, kSkip } kind;
  std::size_t n;
};

TEST(FileSource, EveryPieceHoldsTheFilesBytesFromWhereTheReaderIs) {
  const testing::TempFolder folder("tallyspot-bytesource");
  const std::string path = (folder.path() / "big.bin").string();
  {
    std::vector<char> bytes(static_cast<std::size_t>(kFileBytes));
    for (std::uint64_t i = 0; i < kFileBytes; ++i) bytes[i] = static_cast<char>(ByteAt(i));
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(kFileBytes));
  }
  struct Case {
    const char* name;
    std::vector<Step> steps;  // repeated until the file ends
  };
  const Case cases[] = {
      {"pieces of one size, to a short last one", {{Step::kNext, kMiB}}},
      {"a header, then pieces", {{Step::kNext, 54}, {Step::kNext, 3 * kMiB}}},
      {"sizes that change after every piece read ahead",
       {{Step::kNext, kMiB}, {Step::kNext, kMiB}, {Step::kNext, kMiB / 2 + 7}}},
      {"a skip after a piece read ahead",
       {{Step::kNext, kMiB}, {Step::kNext, kMiB}, {Step::kSkip, 4099}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSource in(path);
    std::uint64_t at = 0;
    std::uint64_t wrong = 0;
    for (std::size_t k = 0; at < kFileBytes; ++k) {
      const Step& step = c.steps[k % c.steps.size()];
      if (step.kind == Step::kSkip) {
        in.Skip(step.n);
        at = std::min<std::uint64_t>(kFileBytes, at + step.n);
        ASSERT_EQ(in.Position(), at);
        continue;
      }
      const std::span<const std::uint8_t> piece = in.Next(step.n);
      ASSERT_EQ(piece.size(), std::min<std::uint64_t>(step.n, kFileBytes - at));
      for (std::size_t i = 0; i < piece.size(); ++i) wrong += piece[i] != ByteAt(at + i);
      at += piece.size();
      ASSERT_EQ(in.Position(), at);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(in.Next(kMiB).empty());
  }
}

}  // namespace
}  // namespace tallyspot

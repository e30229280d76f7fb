// Every committed fuzz input, seeds and past findings alike, decoded as an ordinary test: each
// either fails with one of the program's errors or gives a raster that writes and reads back
// unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BmpLoadMatchesDecode.h"
#include "RasterLimit.h"
#include "imaging/Bmp.h"
#include "imaging/Errors.h"
#include "imaging/FileIO.h"

namespace tallyspot {
namespace {

std::vector<std::filesystem::path> FuzzInputs() {
  // The test data folder need not exist, so the path is resolved by its text.
  const std::filesystem::path fuzz =
      (std::filesystem::path(TALLYSPOT_TEST_DATA) / ".." / ".." / "fuzz").lexically_normal();
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"corpus/fuzz_bmp", "regressions/fuzz_bmp"}) {
    if (!std::filesystem::is_directory(fuzz / folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(fuzz / folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  return files;
}

TEST(BmpCorpus, EveryFuzzInputFailsCleanlyOrRoundTrips) {
  const std::vector<std::filesystem::path> files = FuzzInputs();
  ASSERT_FALSE(files.empty()) << "no fuzz inputs found";
  const RasterLimit limit(std::size_t{64} << 20);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    RasterImage image;
    try {
      image = DecodeBmp(ReadWholeFile(file.string()));
    } catch (const EReadError&) {
      continue;
    } catch (const EInvalidGraphic&) {
      continue;
    } catch (const EOutOfMemory&) {
      continue;
    }
    EXPECT_LE(image.palette.size(), 256u);
    if (image.Empty()) continue;
    const std::vector<std::uint8_t> written = EncodeBmp(image);
    const RasterImage again = DecodeBmp(written);
    EXPECT_EQ(again.Width(), image.Width());
    EXPECT_EQ(again.Height(), image.Height());
    EXPECT_EQ(EncodeBmp(again), written);
  }
}

// The loader reads files in pieces through a buffer; on every input it must come to what the
// in-memory decoder comes to, raster or error.
TEST(BmpCorpus, EveryFuzzInputLoadsFromAFileAsFromMemory) {
  const std::vector<std::filesystem::path> files = FuzzInputs();
  ASSERT_FALSE(files.empty()) << "no fuzz inputs found";
  const RasterLimit limit(std::size_t{64} << 20);
  const testing::MemoryFile in_memory;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    testing::ExpectLoadMatchesDecode(in_memory, ReadWholeFile(file.string()));
  }
}

}  // namespace
}  // namespace tallyspot

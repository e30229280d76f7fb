// Writing a file from pieces keeps every promise of writing it whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "imaging/Errors.h"
#include "imaging/FileIO.h"

namespace tallyspot {
namespace {

class FileIOInPiecesTest : public ::testing::Test {
 protected:
  std::string Contents(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  const testing::TempFolder folder_{"pieces"};
  const std::filesystem::path& dir_ = folder_.path();
};

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST_F(FileIOInPiecesTest, PiecesLandInOrder) {
  const std::string path = (dir_ / "out.bin").string();
  std::ofstream(path) << "old";
  WriteFileReplacingInPieces(path, 7, [](const ByteSink& sink) {
    sink(Bytes("one "));
    sink(Bytes(""));
    sink(Bytes("two"));
  });
  EXPECT_EQ(Contents(path), "one two");
}

// The producer fails after some pieces reached the temporary file: the old file stays, the
// temporary goes, and the producer's own error reaches the caller.
TEST_F(FileIOInPiecesTest, ProducerFailureLeavesTheOldFile) {
  const std::string path = (dir_ / "out.bin").string();
  std::ofstream(path) << "old";
  EXPECT_THROW(WriteFileReplacingInPieces(path, 20,
                                          [](const ByteSink& sink) {
                                            sink(Bytes("partial"));
                                            throw EOutOfMemory();
                                          }),
               EOutOfMemory);
  EXPECT_EQ(Contents(path), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// The size promised is the room a write in place reserves: pieces that come to more or fewer
// bytes fail the save rather than write past that room or leave old bytes at the end.
TEST_F(FileIOInPiecesTest, PiecesThatDoNotComeToTheSizePromisedFailTheSave) {
  const std::string path = (dir_ / "out.bin").string();
  for (const std::uint64_t promised : {6u, 8u}) {
    std::ofstream(path) << "old";
    EXPECT_THROW(WriteFileReplacingInPieces(path, promised,
                                            [](const ByteSink& sink) { sink(Bytes("seven!!")); }),
                 EWriteError)
        << promised;
    EXPECT_EQ(Contents(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
  }
}

// Content whose size is known only once it is made goes to the new file as it comes; a target
// shared by hard links, which is written in place, gets it too, and so does every link; a
// producer that fails leaves the old file and no temporary one.
TEST_F(FileIOInPiecesTest, ContentOfUnknownSizeLandsAsItIsMade) {
  const std::string path = (dir_ / "out.bin").string();
  const std::string link = (dir_ / "link.bin").string();
  const auto produce = [](const ByteSink& sink) {
    sink(Bytes("made "));
    sink(Bytes(""));
    sink(Bytes("as it goes"));
  };
  WriteFileReplacingAsMade(path, produce);
  EXPECT_EQ(Contents(path), "made as it goes");

  std::ofstream(path) << "an older and longer content";
  std::filesystem::create_hard_link(path, link);
  WriteFileReplacingAsMade(path, produce);
  EXPECT_EQ(Contents(path), "made as it goes");
  EXPECT_EQ(Contents(link), "made as it goes");
  std::filesystem::remove(link);

  std::ofstream(path) << "old";
  EXPECT_THROW(WriteFileReplacingAsMade(path,
                                        [](const ByteSink& sink) {
                                          sink(Bytes("partial"));
                                          throw EOutOfMemory();
                                        }),
               EOutOfMemory);
  EXPECT_EQ(Contents(path), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

}  // namespace
}  // namespace tallyspot

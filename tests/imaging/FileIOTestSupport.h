// The folder and helpers the file tests share, whatever the system.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "system/System.h"

namespace tallyspot::testing {

// Paths cross into the program as UTF-8, whatever the system's own encoding of names.
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}
inline std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

class FileIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>("tallyspot-fileio");
    dir_ = folder_->path();
  }
  void TearDown() override { folder_.reset(); }

  std::string Path(const std::string& name) const { return Utf8(dir_ / PathOf(name)); }
  static std::string Contents(const std::string& path) {
    std::ifstream in(PathOf(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(PathOf(path), std::ios::binary) << text;
  }
  // Only the target should be in the folder: a failed write leaves no temporary file behind.
  std::size_t Entries() const { return EntriesIn(dir_); }
  static std::size_t EntriesIn(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
  }

  std::filesystem::path dir_;

 private:
  std::unique_ptr<TempFolder> folder_;
};

inline std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// What the system tells of an open file: where it is, how large, whether it is a folder.
struct OpenFileFacts {
  std::filesystem::path path;
  std::uintmax_t size = 0;
  bool folder = false;
};
OpenFileFacts FactsOf(system::NativeFile file);

}  // namespace tallyspot::testing

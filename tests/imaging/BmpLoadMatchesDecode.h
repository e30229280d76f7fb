// Checks that reading a BMP file from disk and decoding the same bytes in memory come to the
// same end: the same raster with the same attributes, or the same error.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "imaging/Bmp.h"
#include "imaging/Errors.h"

namespace tallyspot::testing {

// A folder of its own for files a test writes, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tallyspot-bmp-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
    dir_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  std::filesystem::path dir_;
};

// What a read came to: a raster, or the class and message of the error it raised.
struct ReadOutcome {
  RasterImage image;
  std::string error_class;
  std::string message;
};

inline ReadOutcome Outcome(const std::function<RasterImage()>& read) {
  ReadOutcome o;
  try {
    o.image = read();
  } catch (const Exception& e) {
    o.error_class = typeid(e).name();
    o.message = e.what();
  }
  return o;
}

inline void ExpectLoadMatchesDecode(const ScratchFolder& folder,
                                    const std::vector<std::uint8_t>& bytes) {
  const std::string path = folder.Write("picture.bmp", bytes);
  const ReadOutcome memory = Outcome([&] { return DecodeBmp(bytes); });
  const ReadOutcome file = Outcome([&] { return LoadBmpFile(path); });
  ASSERT_EQ(file.error_class, memory.error_class) << file.message << " / " << memory.message;
  ASSERT_EQ(file.message, memory.message);
  const RasterImage& a = file.image;
  const RasterImage& b = memory.image;
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  EXPECT_EQ(a.Depth(), b.Depth());
  EXPECT_EQ(a.palette, b.palette);
  EXPECT_EQ(a.core_header, b.core_header);
  EXPECT_EQ(a.x_pels_per_meter, b.x_pels_per_meter);
  EXPECT_EQ(a.y_pels_per_meter, b.y_pels_per_meter);
  EXPECT_EQ(a.important_colors, b.important_colors);
  for (std::int32_t y = 0; y < a.Height(); ++y) {
    for (std::int32_t x = 0; x < a.Width(); ++x) {
      if (a.At(x, y) != b.At(x, y)) {
        ADD_FAILURE() << "first difference at (" << x << ", " << y << "): file " << std::hex
                      << a.At(x, y) << ", memory " << b.At(x, y);
        return;
      }
    }
  }
}

}  // namespace tallyspot::testing

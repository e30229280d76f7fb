// Checks that reading a BMP file from disk and decoding the same bytes in memory come to the
// same end: the same raster with the same attributes, or the same error.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "imaging/Bmp.h"
#include "imaging/Errors.h"

namespace tallyspot::testing {

// A file that lives in memory only where the system can make one (on Linux, opened by its
// /proc path), and in a temporary folder elsewhere. It gives the loader a real file to read,
// yet adds nothing to any folder a user sees: window tests that run beside these drive file
// dialogs, which do not take well to folders changing under them.
class MemoryFile {
 public:
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Makes the bytes the file's whole content and returns the path to open it by.
  std::string Hold(const std::vector<std::uint8_t>& bytes) const;

 private:
  int fd_ = -1;       // the memory file (POSIX)
  std::string path_;  // the file in a temporary folder (Windows)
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

inline void ExpectLoadMatchesDecode(const MemoryFile& file_in_memory,
                                    const std::vector<std::uint8_t>& bytes) {
  const std::string path = file_in_memory.Hold(bytes);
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

// Windows has no file that lives in memory and opens by a name: the file lives in a temporary
// folder of its own, removed with the object.
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "../BmpLoadMatchesDecode.h"

namespace tallyspot::testing {

MemoryFile::MemoryFile() {
  namespace fs = std::filesystem;
  std::random_device random;
  fs::path folder;
  do {
    folder = fs::temp_directory_path() / ("bmp-memory-" + std::to_string(random()));
  } while (!fs::create_directory(folder));
  path_ = (folder / "held.bmp").string();
}

MemoryFile::~MemoryFile() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(path_).parent_path(), ignored);
}

std::string MemoryFile::Hold(const std::vector<std::uint8_t>& bytes) const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("file not written");
  return path_;
}

}  // namespace tallyspot::testing

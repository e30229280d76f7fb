// The raster size limit lowered for one test and put back afterwards, however the test ends.
#pragma once

#include <cstddef>

#include "imaging/RasterImage.h"

namespace tallyspot {

class RasterLimit {
 public:
  explicit RasterLimit(std::size_t bytes) : old_(MaxRasterBytes()) { SetMaxRasterBytes(bytes); }
  ~RasterLimit() { SetMaxRasterBytes(old_); }
  RasterLimit(const RasterLimit&) = delete;
  RasterLimit& operator=(const RasterLimit&) = delete;

 private:
  std::size_t old_;
};

}  // namespace tallyspot

// Hints to the kernel about how the program's big buffers will be used.
#pragma once

#include <cstddef>

namespace tallyspot {

// Asks for a large buffer that has not been touched yet to be backed by huge pages. A picture's
// raster of 100 MB then costs about 50 page faults instead of 25,000, which is most of the time
// of opening or saving a photograph. Small buffers and systems without huge pages are left
// as they are.
void PreferHugePages(void* data, std::size_t bytes);

}  // namespace tallyspot

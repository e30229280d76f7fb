// How much of a buffer the system holds in memory, for tests of memory that costs nothing
// until written.
#pragma once

#include <cstddef>

namespace tallyspot::testing {

// How many of the pages under [data, data + bytes) are in memory; SIZE_MAX where the system
// does not tell.
std::size_t ResidentPages(const void* data, std::size_t bytes);

}  // namespace tallyspot::testing

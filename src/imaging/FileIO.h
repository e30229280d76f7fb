// Whole-file reading and writing for the picture readers and writers.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tallyspot {

// Reads the whole file. Throws EFOpenError with the path when it cannot be opened or read.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// Puts exactly these bytes under path. The bytes go to a temporary file in the target's folder
// first, which then replaces the target by a rename, so a failure at any point leaves an old
// file of that name as it was and no temporary file behind. A target that cannot be written
// gives EFCreateError with the path; a write that stops short (disk full) gives EWriteError.
// A link is followed and its target replaced; a target that is no regular file (a device, a
// pipe) is written in place, since it cannot be replaced.
void WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> bytes);

// Takes the pieces of a file being written, in order.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// WriteFileReplacing for content made piece by piece: produce hands every piece to the sink it
// is given, so a large picture can be saved without a second, file-sized copy of it in memory.
// Everything above holds; an error thrown by produce itself is passed on once the temporary
// file is gone.
void WriteFileReplacingInPieces(const std::string& path,
                                const std::function<void(const ByteSink&)>& produce);

}  // namespace tallyspot

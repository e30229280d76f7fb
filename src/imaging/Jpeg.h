// JPEG files through libjpeg with fixed settings: decoding to a RasterImage and encoding one as
// a baseline JFIF at quality 90. libjpeg's failures become EJPEG "JPEG error #<code>" carrying
// libjpeg's own message code; running out of memory becomes EOutOfMemory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/BurnMarkers.h"
#include "imaging/RasterImage.h"
#include "imaging/ReducedPicture.h"

namespace tallyspot {

class InputFile;

// Decodes a whole JPEG held in memory at full size. A colour file gives depth 24; a grayscale
// file, or any file when display_depth is 8 or less, goes through libjpeg's quantizer to 236
// colours: depth 8, the quantizer's colours as the palette, each pixel holding its palette
// colour. A file cut short gives what its data covers. Data without a start-of-image marker,
// empty data and damaged files throw EJPEG; a file whose output would have neither one nor
// three components (CMYK, YCCK, two components) throws EJPEG with libjpeg's code for an
// unsupported colour conversion. A size beyond the raster limit (MaxRasterBytes) throws
// EOutOfMemory before anything large is allocated, and so does a file whose decoding would need
// more working memory in libjpeg than the limit leaves beside the raster.
// A file whose scans would cost far more decoding than its picture is worth (hundreds of scans,
// or scans repeated over the same coefficients) throws EJPEG with libjpeg's code for a bad
// progression before the surplus is decoded.
RasterImage DecodeJpeg(std::span<const std::uint8_t> bytes, int display_depth = 32);

// Decodes the file as DecodeJpeg decodes the same bytes, reading it piece by piece while it
// decodes, so no copy of the whole file is held beside the raster. EFOpenError when it cannot be
// opened or read; a file larger than the raster limit gives EOutOfMemory before it is read.
RasterImage LoadJpegFile(const std::string& path, int display_depth = 32);

// Decodes as DecodeJpeg does (depth 24, with every one of its limits, the raster limit taken on
// the full size), but at the smallest of libjpeg's reduced scales, n/8, whose picture still
// covers the picture fitted into bound (FittedExtent); a picture that fits as it is comes whole.
// The entropy decoding of the whole file remains; only the inverse DCT, the colour conversion
// and the raster shrink.
ReducedPicture DecodeJpegReduced(std::span<const std::uint8_t> bytes, Extent bound);

// Reads the file as LoadJpegFile does, decoding it as DecodeJpegReduced does.
ReducedPicture LoadJpegReduced(const std::string& path, Extent bound);
// The same for a file already open, read from its start.
ReducedPicture LoadJpegReduced(InputFile& file, Extent bound);

// The picture as a baseline JFIF at quality 90 with libjpeg's standard tables. An empty raster
// gives no bytes. The raster is read only: markers are burnt into the rows as they are encoded,
// giving the bytes of a copy that BurnMarkers had drawn into.
std::vector<std::uint8_t> EncodeJpeg(const RasterImage& image, const MarkerOverlay& overlay = {});

// Encodes straight into a temporary file, which then replaces the file (WriteFileReplacingAsMade),
// so a failed save leaves any old file of that name as it was. An empty raster gives a 0-byte
// file.
void SaveJpegFile(const RasterImage& image, const std::string& path,
                  const MarkerOverlay& overlay = {});

}  // namespace tallyspot

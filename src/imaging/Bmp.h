// Reading and writing Windows BMP files. The reader takes every common variant (indexed 1, 4 and
// 8 bits, RLE8, RLE4, 16-bit 5-5-5 and bit fields, 24 and 32 bits, core and long headers, either
// row order) and treats every byte as hostile; the writer produces plain uncompressed files.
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

// Decodes a whole BMP file held in memory. No bytes give an empty raster. Throws EReadError when
// the headers, masks or colour table are cut short, EInvalidGraphic when the bytes are no BMP
// or a form it cannot decode, and EOutOfMemory when the raster, or a compressed stream, would
// pass the size limit.
// The pixel data start at the file header's offset when that lies past the colour table and
// inside the file, else right after the table. Pixels the data do not reach are never written
// and read as black.
RasterImage DecodeBmp(std::span<const std::uint8_t> bytes);

// Reads and decodes a BMP file exactly as DecodeBmp decodes the same bytes, without holding the
// file: headers and colour table first, then uncompressed rows from the file through a buffer
// of about a megabyte straight into the raster (a compressed stream is read whole). A file that
// cannot be opened or read gives EFOpenError with the path, and one that is no regular file
// too.
RasterImage LoadBmpFile(const std::string& path);

// Read as DecodeBmp and LoadBmpFile read, with every one of their checks and limits (the
// raster limit taken on the full size), but shrunk by the largest whole factor at which the
// picture still covers its fit into bound (FittedExtent): each pixel the average of a box of
// the picture's. Uncompressed rows are shrunk as they come from the file, so no raster of the
// full size is made; a compressed file is decoded whole first. A picture that fits comes whole.
ReducedPicture DecodeBmpReduced(std::span<const std::uint8_t> bytes, Extent bound);
ReducedPicture LoadBmpReduced(const std::string& path, Extent bound);
// The same for a file already open, read from its start.
ReducedPicture LoadBmpReduced(InputFile& file, Extent bound);

// The whole file for a raster: uncompressed, bottom row first, with the 12-byte core header when
// the raster came with one and the 40-byte header otherwise. An empty raster gives no bytes.
std::vector<std::uint8_t> EncodeBmp(const RasterImage& image);

// Writes the raster as a BMP file, replacing the target only once every byte is ready, so a
// failure leaves an old file of that name as it was. With markers, the file holds the raster as
// BurnMarkers would leave a copy of it, byte for byte, though no copy is made.
void SaveBmpFile(const RasterImage& image, const std::string& path,
                 const MarkerOverlay& overlay = {});

}  // namespace tallyspot

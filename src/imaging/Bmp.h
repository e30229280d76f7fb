// Reading and writing Windows BMP files. The reader takes every common variant (indexed 1, 4 and
// 8 bits, RLE8, RLE4, 16-bit 5-5-5 and bit fields, 24 and 32 bits, core and long headers, either
// row order) and treats every byte as hostile; the writer produces plain uncompressed files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/RasterImage.h"

namespace tallyspot {

// Decodes a whole BMP file held in memory. No bytes give an empty raster. Throws EReadError when
// the headers, masks or colour table are cut short, EInvalidGraphic when the bytes are no BMP
// or a form it cannot decode, and EOutOfMemory when the raster would pass the size limit.
// Pixel data that ends early reads as black.
RasterImage DecodeBmp(std::span<const std::uint8_t> bytes);

// Reads and decodes a BMP file; a file that cannot be read gives EFOpenError with the path.
RasterImage LoadBmpFile(const std::string& path);

// The whole file for a raster: uncompressed, bottom row first, with the 12-byte core header when
// the raster came with one and the 40-byte header otherwise. An empty raster gives no bytes.
std::vector<std::uint8_t> EncodeBmp(const RasterImage& image);

// Writes the raster as a BMP file, replacing the target only once every byte is ready, so a
// failure leaves an old file of that name as it was.
void SaveBmpFile(const RasterImage& image, const std::string& path);

}  // namespace tallyspot

#include "imaging/Bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "imaging/BmpRows.h"
#include "imaging/BurnMarkers.h"
#include "imaging/ByteSource.h"
#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "imaging/PagesAhead.h"
#include "imaging/ReducedPicture.h"
#include "imaging/WriteBehind.h"
#include "system/System.h"

namespace tallyspot {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
// From this size on the header itself holds the red, green and blue masks.
constexpr std::uint32_t kHeaderSizeWithMasks = 52;
constexpr std::size_t kMaxPaletteEntries = 256;
// The largest width and height a core header can carry.
constexpr std::int64_t kCoreMaxSide = 0xFFFF;

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// On little-endian machines these are plain loads and stores; the byte-wise form is left to
// the others, since compilers do not always fuse it.
std::uint32_t Le32(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// The next n bytes of the source; a source that ends before them is a stream that ended early.
const std::uint8_t* Take(ByteSource& in, std::size_t n) {
  const std::span<const std::uint8_t> piece = in.Next(n);
  if (piece.size() < n) throw EReadError();
  return piece.data();
}

struct InfoHeader {
  std::uint32_t size = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t image_size = 0;
  std::int32_t x_pels_per_meter = 0;
  std::int32_t y_pels_per_meter = 0;
  std::uint32_t colors_used = 0;
  std::uint32_t important_colors = 0;
  bool has_masks = false;
  std::array<std::uint32_t, 3> masks{};  // red, green, blue
};

InfoHeader ReadInfoHeader(ByteSource& in) {
  // A file that ends inside the header is a stream that ended early, like one that ends inside
  // the colour table.
  const std::uint32_t size = Le32(Take(in, 4));
  InfoHeader h;
  h.size = size;
  if (size == kCoreHeaderSize) {
    const std::uint8_t* p = Take(in, kCoreHeaderSize - 4);
    h.width = Le16(p);
    h.height = Le16(p + 2);
    h.planes = Le16(p + 4);
    h.bit_count = Le16(p + 6);
    return h;
  }
  // Header sizes between the two known forms belong to no published layout.
  if (size < kInfoHeaderSize) throw EInvalidGraphic();
  // The whole header must be there, but only its known fields are read; the rest of a longer
  // header is skipped.
  if (size - 4 > in.Remaining()) throw EReadError();
  const std::uint32_t known = std::min(size, kHeaderSizeWithMasks);
  // The fields after the size, which was taken already: each at its offset in the header less 4.
  const std::uint8_t* p = Take(in, known - 4);
  h.width = static_cast<std::int32_t>(Le32(p));
  h.height = static_cast<std::int32_t>(Le32(p + 4));
  h.planes = Le16(p + 8);
  h.bit_count = Le16(p + 10);
  h.compression = Le32(p + 12);
  h.image_size = Le32(p + 16);
  h.x_pels_per_meter = static_cast<std::int32_t>(Le32(p + 20));
  h.y_pels_per_meter = static_cast<std::int32_t>(Le32(p + 24));
  h.colors_used = Le32(p + 28);
  h.important_colors = Le32(p + 32);
  if (size >= kHeaderSizeWithMasks) {
    h.has_masks = true;
    h.masks = {Le32(p + 36), Le32(p + 40), Le32(p + 44)};
  }
  in.Skip(size - known);
  return h;
}

bool CanDecode(const InfoHeader& h) {
  switch (h.compression) {
    case kRgb:
      return h.bit_count == 1 || h.bit_count == 4 || h.bit_count == 8 || h.bit_count == 16 ||
             h.bit_count == 24 || h.bit_count == 32;
    case kRle8:
      return h.bit_count == 8;
    case kRle4:
      return h.bit_count == 4;
    case kBitFields:
      // A header of 41 to 51 bytes neither holds the masks nor is followed by them.
      return (h.bit_count == 16 || h.bit_count == 32) && h.has_masks;
    default:
      return false;
  }
}

// Which raster row a row of the file lands in.
struct RowOrder {
  std::int32_t height;
  bool top_down;
  std::int32_t operator()(std::int64_t file_row) const {
    return top_down ? static_cast<std::int32_t>(file_row)
                    : static_cast<std::int32_t>(height - 1 - file_row);
  }
};

// Decoded rows straight into the raster's own rows, whose fresh pages another core clears
// ahead of them.
struct RasterRows {
  RasterImage& image;
  PagesAhead& ahead;
  std::int64_t written = 0;
  std::int32_t Width() const { return image.Width(); }
  std::int32_t Height() const { return image.Height(); }
  bool Wants(std::int32_t) const { return true; }
  Pixel* Row(std::int32_t y) { return image.Row(y); }
  void Done(std::int32_t, std::int32_t) { ahead.Written(++written); }
};

// A picture shrunk by a whole factor while its rows pass: each pixel of the result is the
// average of a box of factor x factor pixels of the picture (fewer at the right and bottom
// edges), taken over the box's whole width but over two of its rows only, a quarter and three
// quarters down: a preview then converts a small share of the file's rows and makes no raster
// of the full size, and still shows fine lines that fall between its pixels. Pixels a row lacks
// count as black, as they read in a raster. The rows of one box must come one after another,
// in either direction, as they do from a file read top-down or bottom-up.
class ShrunkRows {
 public:
  ShrunkRows(std::int32_t width, std::int32_t height, std::int32_t factor)
      : width_(width),
        height_(height),
        factor_(factor),
        out_((width + factor - 1) / factor, (height + factor - 1) / factor, 24),
        sums_(3 * static_cast<std::size_t>(out_.Width())),
        scratch_(static_cast<std::size_t>(width)) {}

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  // Whether row y is one of the two its box is averaged over.
  bool Wants(std::int32_t y) const {
    const auto [upper, lower] = SampledRows(y / factor_);
    return y == upper || y == lower;
  }
  // The row to decode row y into; Done then adds its first n pixels.
  Pixel* Row(std::int32_t) { return scratch_.data(); }
  void Done(std::int32_t y, std::int32_t n) { Add(y, scratch_.data(), n); }

  // Adds the first n pixels of row y, when it is one of the rows its box is averaged over.
  void Add(std::int32_t y, const Pixel* row, std::int32_t n) {
    if (!Wants(y)) return;
    const std::int32_t box_row = y / factor_;
    if (box_row != box_row_) {
      Flush();
      box_row_ = box_row;
    }
    std::uint64_t* sum = sums_.data();
    for (std::int32_t x = 0; x < n; sum += 3) {
      const std::int32_t end = std::min(n, x + factor_);
      if (factor_ <= kPackedFactor) {
        // Red and blue side by side in one word, each in 16 bits that no sum of up to
        // kPackedFactor bytes overflows, and green in another: two additions a pixel.
        std::uint32_t red_blue = 0, green = 0;
        for (; x < end; ++x) {
          red_blue += row[x] & 0x00FF00FFu;
          green += row[x] & 0x0000FF00u;
        }
        sum[0] += red_blue >> 16;
        sum[1] += green >> 8;
        sum[2] += red_blue & 0xFFFFu;
        continue;
      }
      for (; x < end; ++x) {
        sum[0] += RedOf(row[x]);
        sum[1] += GreenOf(row[x]);
        sum[2] += BlueOf(row[x]);
      }
    }
  }

  RasterImage Finish() {
    Flush();
    return std::move(out_);
  }

 private:
  static constexpr std::int32_t kPackedFactor = 0xFFFF / 0xFF;

  // The rows a quarter and three quarters down the box, the same one for a box of one row.
  std::pair<std::int32_t, std::int32_t> SampledRows(std::int32_t box_row) const {
    const std::int64_t top = std::int64_t{box_row} * factor_;
    const std::int64_t last = std::min<std::int64_t>(top + factor_, height_) - 1;
    return {static_cast<std::int32_t>(std::min(top + factor_ / 4, last)),
            static_cast<std::int32_t>(std::min(top + 3 * factor_ / 4, last))};
  }

  void Flush() {
    if (box_row_ < 0) return;
    const auto [upper, lower] = SampledRows(box_row_);
    const std::int64_t rows = upper == lower ? 1 : 2;
    Pixel* out = out_.Row(box_row_);
    for (std::int32_t x = 0; x < out_.Width(); ++x) {
      const std::int64_t columns =
          std::min<std::int64_t>(factor_, width_ - std::int64_t{x} * factor_);
      const auto count = static_cast<std::uint64_t>(rows * columns);
      const std::uint64_t* sum = sums_.data() + 3 * static_cast<std::size_t>(x);
      // Rounded to the nearest, so a flat area keeps its colour exactly.
      const auto mean = [count](std::uint64_t s) {
        return static_cast<std::uint8_t>((s + count / 2) / count);
      };
      out[x] = MakePixel(mean(sum[0]), mean(sum[1]), mean(sum[2]));
    }
    std::fill(sums_.begin(), sums_.end(), 0);
  }

  std::int32_t width_;
  std::int32_t height_;
  std::int32_t factor_;
  RasterImage out_;
  std::vector<std::uint64_t> sums_;
  std::vector<Pixel> scratch_;
  std::int32_t box_row_ = -1;
};

// Uncompressed rows, stride bytes apart, from the source into the target's rows. They pass
// through pieces of about a megabyte (whole rows, or one row where a row is longer), which stay
// in cache between the read and the conversion. Only pixels whose bytes are all present are
// written: what a short file does not cover is never touched.
template <typename Rows, typename ConvertRow>
void DecodeRows(ByteSource& in, std::uint64_t data_length, std::uint64_t stride, int bits,
                RowOrder order, Rows& rows, const ConvertRow& convert) {
  constexpr std::uint64_t kPieceBytes = std::uint64_t{1} << 20;
  const std::uint64_t rows_per_piece = std::max<std::uint64_t>(1, kPieceBytes / stride);
  const std::int32_t width = rows.Width();
  std::uint64_t left = data_length;
  std::int64_t r = 0;
  while (left > 0 && r < rows.Height()) {
    // A whole number of rows, except for the last piece of the data.
    const std::uint64_t want = std::min(left, rows_per_piece * stride);
    const std::span<const std::uint8_t> piece = in.Next(static_cast<std::size_t>(want));
    for (std::uint64_t offset = 0; offset < piece.size() && r < rows.Height();
         offset += stride, ++r) {
      const std::uint64_t avail = std::min<std::uint64_t>(stride, piece.size() - offset);
      const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(width, avail * 8 / bits));
      const std::int32_t y = order(r);
      if (!rows.Wants(y)) continue;
      convert(piece.data() + offset, rows.Row(y), n);
      rows.Done(y, n);
    }
    if (piece.size() < want) break;  // the file shrank while it was read
    left -= want;
  }
}

// Run-length encoded 8- or 4-bit indices. Every step consumes at least two bytes, so the loop
// ends within the data; runs are clipped at the right edge, and anything the stream skips or
// never reaches (delta, end of line, end of bitmap, data that stops early) stays black.
void DecodeRle(std::span<const std::uint8_t> data, int bits, const std::array<Pixel, 256>& colors,
               RowOrder order, RasterImage& image) {
  const std::int64_t width = image.Width();
  const std::int64_t height = image.Height();
  const std::uint8_t* d = data.data();
  const std::size_t len = data.size();
  std::size_t i = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;  // in file order

  while (i + 1 < len && y < height) {
    const std::uint8_t count = d[i];
    const std::uint8_t value = d[i + 1];
    i += 2;
    if (count > 0) {
      if (x < width) {
        Pixel* row = image.Row(order(y));
        const std::int64_t end = std::min<std::int64_t>(width, x + count);
        if (bits == 8) {
          std::fill(row + x, row + end, colors[value]);
        } else {
          const Pixel pair[2] = {colors[value >> 4], colors[value & 0x0F]};
          for (std::int64_t k = x; k < end; ++k) row[k] = pair[(k - x) & 1];
        }
      }
      x += count;
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta: move right and up (in file order)
      if (i + 1 >= len) break;
      x += d[i];
      y += d[i + 1];
      i += 2;
    } else {  // absolute run of `value` indices, padded to a 16-bit boundary
      const std::size_t n = value;
      const std::size_t run_bytes = bits == 8 ? n : (n + 1) / 2;
      const std::size_t padded = (run_bytes + 1) & ~std::size_t{1};
      const std::size_t have = std::min(run_bytes, len - i);
      const std::size_t present = bits == 8 ? have : std::min(n, have * 2);
      if (x < width) {
        Pixel* row = image.Row(order(y));
        const std::int64_t end =
            std::min<std::int64_t>(width, x + static_cast<std::int64_t>(present));
        for (std::int64_t k = x; k < end; ++k) {
          const std::size_t j = static_cast<std::size_t>(k - x);
          const std::uint8_t index =
              bits == 8 ? d[i + j] : ((j & 1) ? (d[i + j / 2] & 0x0F) : (d[i + j / 2] >> 4));
          row[k] = colors[index];
        }
      }
      x += static_cast<std::int64_t>(n);
      i += std::min(padded, len - i);
    }
  }
}

std::uint64_t StrideOf(std::uint64_t width, std::uint64_t bits) {
  return (width * bits + 31) / 32 * 4;
}

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
    return;
  }
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// One row of pixels in the file's form; dst has room for the row's pixel bytes.
void EncodeRow(const Pixel* src, std::int32_t width, int depth, std::uint8_t* dst) {
  switch (depth) {
    case 32:
      for (std::int32_t x = 0; x < width; ++x, dst += 4) Put32(dst, src[x] & 0xFFFFFF);
      break;
    case 16:
      for (std::int32_t x = 0; x < width; ++x, dst += 2) {
        const Pixel c = src[x];
        Put16(dst, static_cast<std::uint16_t>(((RedOf(c) >> 3) << 10) | ((GreenOf(c) >> 3) << 5) |
                                              (BlueOf(c) >> 3)));
      }
      break;
    default: {
      // Four pixels into three 32-bit words at a time, the hot loop of saving a photograph.
      std::int32_t x = 0;
      for (; x + 4 <= width; x += 4, dst += 12) {
        const std::uint32_t p0 = src[x] & 0xFFFFFF, p1 = src[x + 1] & 0xFFFFFF;
        const std::uint32_t p2 = src[x + 2] & 0xFFFFFF, p3 = src[x + 3] & 0xFFFFFF;
        Put32(dst, p0 | (p1 << 24));
        Put32(dst + 4, (p1 >> 8) | (p2 << 16));
        Put32(dst + 8, (p2 >> 16) | (p3 << 8));
      }
      for (; x < width; ++x, dst += 3) {
        dst[0] = BlueOf(src[x]);
        dst[1] = GreenOf(src[x]);
        dst[2] = RedOf(src[x]);
      }
      break;
    }
  }
}

// The rows of an uncompressed file, converted as its depth and masks say, into the target.
template <typename Rows>
void DecodeUncompressed(ByteSource& in, const InfoHeader& h, std::uint64_t data_length,
                        std::uint64_t stride, RowOrder order, const std::array<Pixel, 256>& colors,
                        Rows& rows) {
  const int bits = h.bit_count;
  if (bits <= 8) {
    DecodeRows(in, data_length, stride, bits, order, rows,
               [&](const std::uint8_t* src, Pixel* dst, std::int32_t n) {
                 ConvertRowIndexed(src, dst, n, bits, colors);
               });
  } else if (bits == 24) {
    DecodeRows(in, data_length, stride, bits, order, rows, ConvertRow24);
  } else if (bits == 32 && h.compression == kRgb) {
    DecodeRows(in, data_length, stride, bits, order, rows, ConvertRow32);
  } else {
    const ChannelMasks masks = h.compression == kBitFields
                                   ? ChannelMasks(h.masks[0], h.masks[1], h.masks[2])
                                   : ChannelMasks(0x7C00, 0x03E0, 0x001F);
    DecodeRows(in, data_length, stride, bits, order, rows,
               [&](const std::uint8_t* src, Pixel* dst, std::int32_t n) {
                 masks.ConvertRow(src, dst, n, bits / 8);
               });
  }
}

// The whole factor by which a picture is shrunk to still cover its fit into bound; 1 for an
// empty bound.
std::int32_t ShrinkFactor(Extent full, Extent bound) {
  const Extent fitted = FittedExtent(full, bound);
  if (bound == Extent{} || fitted.width <= 0 || fitted.height <= 0) return 1;
  return std::max(1, std::min(full.width / fitted.width, full.height / fitted.height));
}

// The one reader behind DecodeBmp, LoadBmpFile and their reduced forms: the picture at full size
// when bound is empty, else shrunk as ShrinkFactor says.
ReducedPicture ReadBmp(ByteSource& in, Extent bound) {
  const std::span<const std::uint8_t> start = in.Next(kFileHeaderSize);
  if (start.empty()) return {};
  if (start.size() < kFileHeaderSize) throw EReadError();
  // Of the file header only the signature and the pixel offset count: the size field is too
  // often wrong in files found in the wild.
  if (start[0] != 'B' || start[1] != 'M') throw EInvalidGraphic();
  const std::uint32_t off_bits = Le32(start.data() + 10);

  InfoHeader h = ReadInfoHeader(in);
  const bool core = h.size == kCoreHeaderSize;
  if (h.planes != 1) throw EInvalidGraphic();

  if (h.size == kInfoHeaderSize && (h.bit_count == 16 || h.bit_count == 32) &&
      h.compression == kBitFields) {
    const std::uint8_t* p = Take(in, 12);
    h.has_masks = true;
    h.masks = {Le32(p), Le32(p + 4), Le32(p + 8)};
  }

  std::uint64_t table_length = h.colors_used;
  if (table_length == 0 && (h.bit_count == 1 || h.bit_count == 4 || h.bit_count == 8)) {
    table_length = std::uint64_t{1} << h.bit_count;
  }
  const std::uint64_t entry_size = core ? 3 : 4;
  if (table_length * entry_size > in.Remaining()) throw EReadError();
  // The raster keeps at most 256 entries; more could never be indexed by a pixel, so the rest
  // of a longer table is skipped.
  std::vector<PaletteEntry> palette(std::min<std::uint64_t>(table_length, kMaxPaletteEntries));
  const std::uint8_t* table = Take(in, palette.size() * entry_size);
  std::array<Pixel, 256> colors;
  colors.fill(kBlack);  // an index beyond the table reads as black
  for (std::size_t k = 0; k < palette.size(); ++k) {
    const std::uint8_t* e = table + k * entry_size;
    palette[k] = PaletteEntry{e[2], e[1], e[0]};
    colors[k] = MakePixel(e[2], e[1], e[0]);
  }
  in.Skip((table_length - palette.size()) * entry_size);

  if (!CanDecode(h)) throw EInvalidGraphic();
  // A negative width has no meaning, and -2^31 rows have no positive count.
  if (h.width < 0 || h.height == std::numeric_limits<std::int32_t>::min()) {
    throw EInvalidGraphic();
  }
  const bool top_down = h.height < 0;
  const std::int32_t height = top_down ? -h.height : h.height;
  CheckRasterSize(h.width, height);

  // The pixel data start where the file header says, when that is a place they can be: past
  // the colour table (writers may leave a gap, for alignment or for data of their own) and
  // inside the file. An offset into the headers or the table, or past the end, is a broken
  // field; the data are then taken to follow the table, where nearly every writer puts them.
  const std::uint64_t table_end = in.Position();
  if (off_bits >= table_end && off_bits < in.Size()) in.Skip(off_bits - table_end);

  // Within the size limit, so none of these products overflow.
  const std::uint64_t stride = StrideOf(static_cast<std::uint64_t>(h.width), h.bit_count);
  const std::uint64_t raster_bytes = stride * static_cast<std::uint64_t>(height);
  std::uint64_t data_length = h.image_size != 0 ? h.image_size : raster_bytes;
  data_length = std::min(data_length, in.Remaining());
  const bool compressed = h.compression == kRle8 || h.compression == kRle4;
  // Uncompressed rows past the raster's last one could never be shown, whatever the image size
  // field claims; a compressed stream is limited by its own end-of-bitmap and the raster.
  if (!compressed) data_length = std::min(data_length, raster_bytes);

  ReducedPicture result;
  result.full = {h.width, height};
  const RowOrder order{height, top_down};
  const int bits = h.bit_count;
  const std::int32_t factor = ShrinkFactor(result.full, bound);
  if (factor > 1 && !compressed && h.width > 0 && height > 0) {
    ShrunkRows rows(h.width, height, factor);
    DecodeUncompressed(in, h, data_length, stride, order, colors, rows);
    result.image = rows.Finish();
    return result;
  }

  RasterImage image(h.width, height, h.bit_count, kBlack);
  image.core_header = core;
  image.x_pels_per_meter = h.x_pels_per_meter;
  image.y_pels_per_meter = h.y_pels_per_meter;
  image.important_colors = h.important_colors;
  // Indexed files keep their table as it was, however short; the others keep one only when
  // they name a count of colours.
  if (h.bit_count <= 8 || h.colors_used > 0) image.palette = std::move(palette);
  if (image.Empty()) {
    result.image = std::move(image);
    return result;
  }

  if (compressed) {
    // A compressed stream is held whole, on the heap: the raster limit holds for it too, and
    // memory must have room for it.
    if (data_length > MaxRasterBytes() || !FitsInMemory(data_length)) throw EOutOfMemory();
    const std::span<const std::uint8_t> data = in.Next(static_cast<std::size_t>(data_length));
    DecodeRle(data, bits, colors, order, image);
  } else {
    PagesAhead ahead(image, top_down ? PagesAhead::Order::kTopDown : PagesAhead::Order::kBottomUp,
                     static_cast<std::int64_t>(data_length / stride));
    RasterRows rows{image, ahead};
    DecodeUncompressed(in, h, data_length, stride, order, colors, rows);
  }
  if (factor > 1) {
    // Runs may jump anywhere in the picture, so a compressed file is decoded whole first.
    ShrunkRows rows(image.Width(), image.Height(), factor);
    for (std::int32_t y = 0; y < image.Height(); ++y) rows.Add(y, image.Row(y), image.Width());
    image = rows.Finish();
  }
  result.image = std::move(image);
  return result;
}

}  // namespace

RasterImage DecodeBmp(std::span<const std::uint8_t> bytes) {
  MemorySource in(bytes);
  return ReadBmp(in, {}).image;
}

RasterImage LoadBmpFile(const std::string& path) {
  FileSource in(path);
  return ReadBmp(in, {}).image;
}

ReducedPicture DecodeBmpReduced(std::span<const std::uint8_t> bytes, Extent bound) {
  MemorySource in(bytes);
  return ReadBmp(in, bound);
}

ReducedPicture LoadBmpReduced(const std::string& path, Extent bound) {
  InputFile file(path);
  return LoadBmpReduced(file, bound);
}

ReducedPicture LoadBmpReduced(InputFile& file, Extent bound) {
  FileSource in(file);
  return ReadBmp(in, bound);
}

namespace {

// Where everything goes in a written file.
struct FileLayout {
  int depth;
  bool core;
  std::uint32_t header_size;
  std::size_t entries;
  std::uint64_t stride;
  std::uint64_t image_size;
  std::uint64_t off_bits;
  std::uint64_t file_size;
};

// Depths 16, 24 and 32 are written as they are (16 as 5-5-5). Any other depth, which only an
// indexed file read from disk can have, is written at 24 bits: its pixels hold exact colours
// that need not be in its palette, and 24 bits keeps every one of them.
FileLayout LayoutOf(const RasterImage& image) {
  FileLayout l{};
  l.depth = (image.Depth() == 16 || image.Depth() == 32) ? image.Depth() : 24;
  // A raster too large for the core header's 16-bit sides is written with the long header
  // rather than with wrapped sides.
  l.core = image.core_header && image.Width() <= kCoreMaxSide && image.Height() <= kCoreMaxSide;
  l.header_size = l.core ? kCoreHeaderSize : kInfoHeaderSize;
  // Rasters written here are never indexed, so the palette can only be an optional table,
  // which the core header has no room for.
  l.entries = l.core ? 0 : std::min(image.palette.size(), kMaxPaletteEntries);
  l.stride =
      StrideOf(static_cast<std::uint64_t>(image.Width()), static_cast<std::uint64_t>(l.depth));
  l.image_size = l.stride * static_cast<std::uint64_t>(image.Height());
  l.off_bits = kFileHeaderSize + l.header_size + 4 * l.entries;
  l.file_size = l.off_bits + l.image_size;
  // The format's size fields are 32 bits wide; a file past them could not be read back.
  if (l.file_size > std::numeric_limits<std::uint32_t>::max()) throw EInvalidGraphic();
  return l;
}

// The file header, the information header and the colour table: off_bits bytes, zeroed.
void WriteHeaders(const RasterImage& image, const FileLayout& l, std::uint32_t important_colors,
                  std::uint8_t* p) {
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, static_cast<std::uint32_t>(l.file_size));
  Put32(p + 10, static_cast<std::uint32_t>(l.off_bits));
  p += kFileHeaderSize;
  Put32(p, l.header_size);
  if (l.core) {
    Put16(p + 4, static_cast<std::uint16_t>(image.Width()));
    Put16(p + 6, static_cast<std::uint16_t>(image.Height()));
    Put16(p + 8, 1);
    Put16(p + 10, static_cast<std::uint16_t>(l.depth));
  } else {
    Put32(p + 4, static_cast<std::uint32_t>(image.Width()));
    Put32(p + 8, static_cast<std::uint32_t>(image.Height()));
    Put16(p + 12, 1);
    Put16(p + 14, static_cast<std::uint16_t>(l.depth));
    Put32(p + 16, kRgb);
    Put32(p + 20, static_cast<std::uint32_t>(l.image_size));
    Put32(p + 24, static_cast<std::uint32_t>(image.x_pels_per_meter));
    Put32(p + 28, static_cast<std::uint32_t>(image.y_pels_per_meter));
    Put32(p + 32, static_cast<std::uint32_t>(l.entries));
    Put32(p + 36, important_colors);
  }
  p += l.header_size;
  for (std::size_t k = 0; k < l.entries; ++k, p += 4) {
    const PaletteEntry& e = image.palette[k];
    p[0] = e.blue;
    p[1] = e.green;
    p[2] = e.red;
  }
}

template <typename T>
T Allocate(std::size_t size) {
  try {
    return T(size, 0);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp(const RasterImage& image) {
  if (image.Empty()) return {};
  const FileLayout l = LayoutOf(image);
  std::vector<std::uint8_t> out;
  try {
    out.reserve(static_cast<std::size_t>(l.file_size));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  system::PreferHugePages(out.data(), static_cast<std::size_t>(l.file_size));
  out.resize(static_cast<std::size_t>(l.off_bits));
  WriteHeaders(image, l, image.important_colors, out.data());
  // Each row is made in a small buffer that stays in cache and then appended, so the file's
  // bytes are written once rather than zeroed first. Only pixel bytes are ever written into
  // the buffer: its padding, and the fourth byte of 32-bit pixels, stay zero.
  auto row = Allocate<std::vector<std::uint8_t>>(static_cast<std::size_t>(l.stride));
  for (std::int32_t y = image.Height() - 1; y >= 0; --y) {
    EncodeRow(image.Row(y), image.Width(), l.depth, row.data());
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// The same bytes as EncodeBmp, handed to the file in batches of rows instead of being built
// whole first: saving a photograph then needs no second copy of it in memory, and takes little
// more time than writing its bytes, as each batch is made while the one before is written.
// Nothing can fail between the first batch and the last except the writing itself, and the
// target is only replaced once every batch is written.
void SaveBmpFile(const RasterImage& image, const std::string& path, const MarkerOverlay& overlay) {
  if (image.Empty()) return WriteFileReplacing(path, {});
  const FileLayout l = LayoutOf(image);
  // About 1 MiB a batch: few system calls, yet small enough to stay in cache.
  constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 20;
  const std::uint64_t rows_per_batch = std::max<std::uint64_t>(1, kBatchBytes / l.stride);
  const auto batch_bytes = static_cast<std::size_t>(
      l.stride *
      std::min<std::uint64_t>(rows_per_batch, static_cast<std::uint64_t>(image.Height())));
  auto headers = Allocate<std::vector<std::uint8_t>>(static_cast<std::size_t>(l.off_bits));
  BurntRows rows(image, overlay, BurntRows::Order::kBottomUp);
  const std::int32_t band_rows = rows.BandRows();
  WriteHeaders(image, l, rows.ImportantColors(), headers.data());

  WriteFileReplacingInPieces(path, l.file_size, [&](const ByteSink& sink) {
    // Its buffers are had before the first byte is written.
    WriteBehind writer(sink, batch_bytes, l.file_size);
    sink(headers);
    std::uint8_t* batch = writer.Next();
    std::size_t used = 0;
    // Bands from the bottom up, as the file holds the rows; each band's rows bottom first.
    for (std::int32_t end = image.Height(); end > 0;) {
      const std::int32_t first = std::max(0, end - band_rows);
      const Pixel* band = rows.Rows(first, end - first);
      for (std::int32_t y = end - 1; y >= first; --y) {
        EncodeRow(
            band + static_cast<std::size_t>(y - first) * static_cast<std::size_t>(image.Width()),
            image.Width(), l.depth, batch + used);
        used += static_cast<std::size_t>(l.stride);
        if (used == batch_bytes || y == 0) {
          writer.Hand(used);
          used = 0;
          if (y != 0) batch = writer.Next();
        }
      }
      end = first;
    }
    writer.Finish();
  });
}

}  // namespace tallyspot

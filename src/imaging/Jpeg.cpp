#include "imaging/Jpeg.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "imaging/BurnMarkers.h"
#include "imaging/ByteSource.h"
#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "imaging/PagesAhead.h"
#include "imaging/ReducedPicture.h"

// The numbers in "JPEG error #<code>" are libjpeg's message codes, which each release numbers
// its own way. We build against libjpeg-turbo 2.1.5 (Debian's libjpeg62-turbo, libjpeg 6b
// interface): there data without a start-of-image marker gives 53 (JERR_NO_SOI), empty data
// 42 (JERR_INPUT_EMPTY), an unsupported colour conversion 27 (JERR_CONVERSION_NOTIMPL) and a
// file with more scans, or more repeated scans, than we decode 16 (JERR_BAD_PROGRESSION, see
// kMaxScans and kMaxRepeatedPasses).
//
// libjpeg reports a fatal error by calling error_exit, which must not return. Ours longjmps back
// to the function that entered libjpeg; that function holds only plain locals, so nothing is
// skipped that needed destroying, and it hands the message code to its C++ caller, which
// destroys the codec object (a guard does it on every path) and throws. No exception ever
// travels through libjpeg's own frames.

namespace tallyspot {

namespace {

constexpr int kQuality = 90;
constexpr int kQuantizerColors = 236;
constexpr std::size_t kChunkSize = 4096;
// A file is read in pieces this large: few enough reads, each small enough to stay in the cache
// until libjpeg has decoded it.
constexpr std::size_t kFilePiece = 64 * 1024;

// Each scan of a progressive file passes over every block of the components it covers, even
// when it carries no data for them, so a small file repeating scans thousands of times costs
// seconds or minutes to decode. Ordinary progressive files have about 10 scans; a file with
// one scan per coefficient and bit of precision, the most a sensible encoder could write, a
// few hundred. Past this many the file is refused, as libjpeg-turbo's own TurboJPEG does.
// The error carries libjpeg's code for invalid progressive parameters, the nearest it has to
// "too many scans": whoever looks the number up learns that the file's progression is at fault.
constexpr int kMaxScans = 500;

// The scan limit alone still lets a file ask for hundreds of passes over every block: a
// refinement scan of the 63 AC coefficients of a large picture costs milliseconds, however few
// bytes it has. In a valid file each coefficient of each component is sent once by a first scan
// that leaves out its Al lowest bits, then once more by each of the Al refinement scans, one bit
// each, so it takes part in at most 1 + Al scans. Passes beyond that come only from a file
// repeating scans; libjpeg decodes them anyway (at most warning that the progression is bogus),
// so a file that repeats a scan or two opens as it always has, but beyond this much of such
// work, in units of all the coefficients of all the blocks of the picture, it is refused.
constexpr std::uint64_t kMaxRepeatedPasses = 1;

// A Pixel (0x00RRGGBB) as bytes in memory, named as libjpeg-turbo's extended colour spaces name
// them. Decoding straight into the raster and encoding straight from it saves a pass over every
// pixel; libjpeg computes the same colours as for plain RGB rows. libjpeg-turbo writes 0xFF into
// the unused byte of each decoded pixel, which ClearUnusedByte takes back to 0 while the row is
// still in the cache.
constexpr J_COLOR_SPACE kPixelDecodeSpace =
    std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;
constexpr J_COLOR_SPACE kPixelEncodeSpace =
    std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
constexpr int kPixelComponents = 4;
static_assert(sizeof(Pixel) == kPixelComponents * sizeof(JSAMPLE));

// Eight pixels a step: a loop of fixed length over a pointer, which the compiler turns into two
// vector operations, where it leaves a loop over the whole row, of unknown length, one pixel at
// a time.
void ClearUnusedByte(Pixel* row, JDIMENSION width) {
  constexpr std::ptrdiff_t kStep = 8;
  Pixel* const end = row + width;
  for (; end - row >= kStep; row += kStep) {
    for (std::ptrdiff_t k = 0; k < kStep; ++k) row[k] &= 0x00FFFFFFu;
  }
  for (; row != end; ++row) *row &= 0x00FFFFFFu;
}

// ---- Error manager ----

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  // Set when the Huffman decoder ran into the end-of-image marker that stands in for missing
  // data: from there on it decodes every block as zeros (see ReadRows).
  bool decoding_zeros;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

bool SourceRanOut(j_common_ptr cinfo);

// Warnings (corrupt data that libjpeg steps over, a premature end of data) are neither shown
// nor counted: the picture opens with what libjpeg made of it. One is noted: the decoder hitting
// a marker once the data have run out, which tells that the blocks that follow are all zeros.
void EmitMessage(j_common_ptr cinfo, int msg_level) {
  if (msg_level != -1 || cinfo->err->msg_code != JWRN_HIT_MARKER) return;
  if (SourceRanOut(cinfo)) reinterpret_cast<ErrorManager*>(cinfo->err)->decoding_zeros = true;
}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) {
  buffer[0] = '\0';
}
void ResetErrorManager(j_common_ptr cinfo) {
  cinfo->err->msg_code = 0;
  cinfo->err->num_warnings = 0;
}

void InitErrorManager(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.pub.format_message = FormatMessage;
  err.pub.reset_error_mgr = ResetErrorManager;
  err.decoding_zeros = false;
}

[[noreturn]] void ThrowCodecError(int code) {
  // We give libjpeg no backing store, so running past its memory bound is running out of memory.
  if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) throw EOutOfMemory();
  throw EJPEG(code);
}

// ---- Source ----

// libjpeg's input, taken from a ByteSource: bytes in memory are handed over in place, a file is
// read piece by piece through one reused buffer, so opening a file costs no file-sized buffer
// of fresh memory beside the raster, and each piece is decoded while it is still in the cache.
struct SourceManager {
  jpeg_source_mgr pub;
  ByteSource* bytes;
  std::size_t piece;
  // The data are used up and libjpeg has been handed the stand-in end-of-image marker.
  bool ran_out;
  // What the ByteSource threw (a file that could not be read), to be thrown again once libjpeg
  // has been left.
  std::exception_ptr failure;
};

const JOCTET kFakeEndOfImage[2] = {0xFF, JPEG_EOI};

// Kept apart from the callbacks, like Deliver below, so that no exception handler is active when
// they leave by longjmp.
bool NextPiece(SourceManager& src, std::span<const std::uint8_t>& piece) noexcept {
  try {
    piece = src.bytes->Next(src.piece);
    return true;
  } catch (...) {
    src.failure = std::current_exception();
    return false;
  }
}

bool SkipBytes(SourceManager& src, std::uint64_t n) noexcept {
  try {
    src.bytes->Skip(n);
    return true;
  } catch (...) {
    src.failure = std::current_exception();
    return false;
  }
}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
  std::span<const std::uint8_t> piece;
  if (!NextPiece(*src, piece)) ERREXIT(cinfo, JERR_FILE_READ);
  if (!piece.empty()) {
    src->pub.next_input_byte = piece.data();
    src->pub.bytes_in_buffer = piece.size();
    return TRUE;
  }
  if (src->bytes->Position() == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
  // Data cut short: an end-of-image marker lets libjpeg finish the picture with what it has.
  WARNMS(cinfo, JWRN_JPEG_EOF);
  src->ran_out = true;
  src->pub.next_input_byte = kFakeEndOfImage;
  src->pub.bytes_in_buffer = sizeof kFakeEndOfImage;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long num_bytes) {
  if (num_bytes <= 0) return;
  auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
  const auto skip = static_cast<std::size_t>(num_bytes);
  if (skip <= src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += skip;
    src->pub.bytes_in_buffer -= skip;
    return;
  }
  const std::uint64_t beyond = skip - src->pub.bytes_in_buffer;
  src->pub.next_input_byte = nullptr;
  src->pub.bytes_in_buffer = 0;
  if (!SkipBytes(*src, std::min(beyond, src->bytes->Remaining()))) {
    ERREXIT(cinfo, JERR_FILE_READ);
  }
}

void TermSource(j_decompress_ptr) {}

// piece: how much to ask the source for at a time. In memory that is only how far libjpeg is
// let run between calls; from a file, each piece is one read.
void InstallSource(j_decompress_ptr cinfo, SourceManager& src, ByteSource& bytes,
                   std::size_t piece) {
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  src.pub.next_input_byte = nullptr;
  src.pub.bytes_in_buffer = 0;
  src.bytes = &bytes;
  src.piece = piece;
  src.ran_out = false;
  cinfo->src = &src.pub;
}

bool SourceRanOut(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return false;
  const auto* src =
      reinterpret_cast<const SourceManager*>(reinterpret_cast<j_decompress_ptr>(cinfo)->src);
  return src != nullptr && src->ran_out;
}

// ---- Destination ----

// libjpeg's output, handed to a ByteSink a buffer at a time: a save writes each piece to the
// file as it comes, where a whole file-sized copy in memory would be written, then read again.
struct SinkDestination {
  jpeg_destination_mgr pub;
  const ByteSink* sink;
  JOCTET* buffer;
  std::size_t size;
  // What the sink threw (a disk that filled up, memory that ran out), to be thrown again once
  // libjpeg has been left.
  std::exception_ptr failure;
};

// Kept apart from the callbacks so that no exception handler is active when they leave by
// longjmp.
bool Deliver(SinkDestination& dest, std::size_t n) noexcept {
  try {
    (*dest.sink)(std::span<const std::uint8_t>(dest.buffer, n));
    return true;
  } catch (...) {
    dest.failure = std::current_exception();
    return false;
  }
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->size;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
  if (!Deliver(*dest, dest->size)) ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->size;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
  const std::size_t used = dest->size - dest->pub.free_in_buffer;
  if (used > 0 && !Deliver(*dest, used)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

void InstallDestination(j_compress_ptr cinfo, SinkDestination& dest, const ByteSink& sink,
                        JOCTET* buffer, std::size_t size) {
  dest.pub.init_destination = InitDestination;
  dest.pub.empty_output_buffer = EmptyOutputBuffer;
  dest.pub.term_destination = TermDestination;
  dest.sink = &sink;
  dest.buffer = buffer;
  dest.size = size;
  cinfo->dest = &dest.pub;
}

// ---- Decoding ----

// What the progress monitor keeps of the scans read so far. libjpeg hands the monitor the
// jpeg_progress_mgr, the first member, from which the rest is found.
struct ScanMonitor {
  jpeg_progress_mgr pub;
  int scans_seen;
  // For each component and coefficient: the scans that covered it so far, and how many a valid
  // file gives it (1 + the Al of the first one).
  std::uint16_t passes[MAX_COMPONENTS][DCTSIZE2];
  std::uint8_t valid_passes[MAX_COMPONENTS][DCTSIZE2];
  // Blocks times coefficients decoded by the passes beyond those.
  std::uint64_t repeated_work;
};

// Everything libjpeg works on during one decompression, zero-initialised so that destroying it
// is safe at any point, also before jpeg_create_decompress finished.
struct Decompressor {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  SourceManager src;
  ScanMonitor monitor;
};

// The error that made libjpeg give up: the source's own when reading failed, else libjpeg's.
[[noreturn]] void ThrowDecodeError(const Decompressor& d, int code) {
  if (d.src.failure) std::rethrow_exception(d.src.failure);
  ThrowCodecError(code);
}

std::uint64_t BlocksOf(const jpeg_component_info& comp) {
  return std::uint64_t{comp.width_in_blocks} * comp.height_in_blocks;
}

// Counts the passes over each coefficient that the scan whose header libjpeg has just read
// makes, and returns the work of those beyond a valid file's: the coefficients past their
// count, times the blocks of their component.
std::uint64_t RepeatedWorkOf(j_decompress_ptr cinfo, ScanMonitor& monitor) {
  // A sequential scan decodes whole blocks, whatever band its header names.
  const bool progressive = cinfo->progressive_mode;
  const int first = progressive ? std::max(cinfo->Ss, 0) : 0;
  const int last = progressive ? std::min(cinfo->Se, DCTSIZE2 - 1) : DCTSIZE2 - 1;
  const auto valid = static_cast<std::uint8_t>(progressive ? 1 + cinfo->Al : 1);
  std::uint64_t work = 0;
  for (int i = 0; i < cinfo->comps_in_scan; ++i) {
    const jpeg_component_info& comp = *cinfo->cur_comp_info[i];
    std::uint16_t* passes = monitor.passes[comp.component_index];
    std::uint8_t* valid_passes = monitor.valid_passes[comp.component_index];
    for (int k = first; k <= last; ++k) {
      if (passes[k] == 0) valid_passes[k] = valid;
      if (++passes[k] > valid_passes[k]) work += BlocksOf(comp);
    }
  }
  return work;
}

// kMaxRepeatedPasses passes over every coefficient of every block of the picture.
std::uint64_t RepeatedWorkLimit(j_decompress_ptr cinfo) {
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo->num_components; ++c) blocks += BlocksOf(cinfo->comp_info[c]);
  return kMaxRepeatedPasses * DCTSIZE2 * blocks;
}

// libjpeg calls this before each stretch of input it consumes: once a scan's header has been
// read, before any of its data is decoded, so a scan past the scan limit or past the bound on
// repeated work is refused before it costs anything.
void LimitScans(j_common_ptr common) {
  if (!common->is_decompressor) return;
  const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
  auto* monitor = reinterpret_cast<ScanMonitor*>(cinfo->progress);
  if (cinfo->input_scan_number == monitor->scans_seen) return;
  monitor->scans_seen = cinfo->input_scan_number;
  if (monitor->scans_seen > kMaxScans) ERREXIT4(cinfo, JERR_BAD_PROGRESSION, 0, 0, 0, 0);
  monitor->repeated_work += RepeatedWorkOf(cinfo, *monitor);
  if (monitor->repeated_work > RepeatedWorkLimit(cinfo)) {
    ERREXIT4(cinfo, JERR_BAD_PROGRESSION, 0, 0, 0, 0);
  }
}

class DecompressorGuard {
 public:
  explicit DecompressorGuard(Decompressor& d) : d_(d) {}
  ~DecompressorGuard() { jpeg_destroy_decompress(&d_.cinfo); }
  DecompressorGuard(const DecompressorGuard&) = delete;
  DecompressorGuard& operator=(const DecompressorGuard&) = delete;

 private:
  Decompressor& d_;
};

// Creates the decompressor over the data and reads the header. Returns 0, or libjpeg's message
// code when it gave up.
int ReadHeader(Decompressor* d, ByteSource* bytes, std::size_t piece) {
  InitErrorManager(d->err);
  d->cinfo.err = &d->err.pub;
  if (setjmp(d->err.jump)) return d->err.pub.msg_code;
  jpeg_create_decompress(&d->cinfo);
  InstallSource(&d->cinfo, d->src, *bytes, piece);
  jpeg_read_header(&d->cinfo, TRUE);
  return 0;
}

// Picks the smallest of libjpeg's scales, in eighths of the full size, at which the picture still
// covers what fitting it into bound gives; full size when bound is empty. libjpeg then does the
// inverse DCT of each block straight at that size instead of at full size.
void ChooseScale(j_decompress_ptr cinfo, Extent bound) {
  cinfo->scale_num = 1;
  cinfo->scale_denom = 1;
  if (bound == Extent{}) return;
  const Extent fitted = FittedExtent({static_cast<std::int32_t>(cinfo->image_width),
                                      static_cast<std::int32_t>(cinfo->image_height)},
                                     bound);
  cinfo->scale_denom = 8;
  for (unsigned int eighths = 1; eighths <= 8; ++eighths) {
    cinfo->scale_num = eighths;
    jpeg_calc_output_dimensions(cinfo);
    if (cinfo->output_width >= static_cast<JDIMENSION>(fitted.width) &&
        cinfo->output_height >= static_cast<JDIMENSION>(fitted.height)) {
      return;
    }
  }
}

// Sets the decoding parameters and starts decompressing. memory_limit bounds what libjpeg may
// take beside the raster, so that a hostile file costs no more than the largest raster would.
// A bound that is not empty asks for a reduced scale (ChooseScale).
int StartDecompress(Decompressor* d, bool eight_bit, std::size_t memory_limit, Extent bound) {
  if (setjmp(d->err.jump)) return d->err.pub.msg_code;
  j_decompress_ptr cinfo = &d->cinfo;
  // The raster holds one or three samples per pixel; CMYK, YCCK and files of two or more than
  // three components have no such output.
  const bool gray = cinfo->out_color_space == JCS_GRAYSCALE;
  if (!gray && cinfo->out_color_space != JCS_RGB) ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);

  cinfo->do_block_smoothing = TRUE;
  if (gray || eight_bit) {
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = kQuantizerColors;
  } else {
    cinfo->out_color_space = kPixelDecodeSpace;
  }
  cinfo->dct_method = JDCT_FLOAT;
  ChooseScale(cinfo, bound);
  d->monitor.pub.progress_monitor = LimitScans;
  cinfo->progress = &d->monitor.pub;

  // The header's size passed the raster limit, so this product cannot overflow. A budget of 0
  // would mean no bound at all, hence at least 1. A reduced scale is given the budget of the
  // full one: what libjpeg keeps of a progressive file, its coefficients, does not shrink.
  const std::size_t raster_bytes =
      std::size_t{cinfo->image_width} * cinfo->image_height * sizeof(Pixel);
  // Nor may it take more than memory has room for: libjpeg's buffers live on the heap, and a
  // raster that finds no room left goes to disk instead.
  std::uint64_t budget = memory_limit > raster_bytes ? memory_limit - raster_bytes : 1;
  budget = std::max<std::uint64_t>(1, std::min(budget, MemoryRoom()));
  cinfo->mem->max_memory_to_use =
      static_cast<long>(std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(LONG_MAX)));

  jpeg_start_decompress(cinfo);
  return 0;
}

// What a block of zero coefficients decodes to, in every component and so in every colour.
constexpr Pixel kZeroBlockPixel = MakePixel(CENTERJSAMPLE, CENTERJSAMPLE, CENTERJSAMPLE);

// The first output row from which every row is kZeroBlockPixel throughout, or output_height
// while that cannot be told. It can be told for a sequential file of one Huffman-coded scan
// whose data ran out: libjpeg then decodes every later block as zeros. The blocks decoded so far
// (input_iMCU_row rows of them) may hold data, and fancy upsampling mixes each row with the
// rows of chroma just above and below, so the rows of the next iMCU row and every one after it
// are all made of zero blocks. Block smoothing works on progressive files only. At a reduced
// scale each block gives min_DCT_scaled_size rows instead of DCTSIZE.
JDIMENSION FirstZeroRow(j_decompress_ptr cinfo) {
  const auto* err = reinterpret_cast<const ErrorManager*>(cinfo->err);
  if (!err->decoding_zeros || cinfo->arith_code || jpeg_has_multiple_scans(cinfo)) {
    return cinfo->output_height;
  }
  const std::uint64_t rows_per_imcu =
      static_cast<std::uint64_t>(cinfo->min_DCT_scaled_size) * cinfo->max_v_samp_factor;
  const std::uint64_t first = (std::uint64_t{cinfo->input_iMCU_row} + 1) * rows_per_imcu;
  return static_cast<JDIMENSION>(std::min<std::uint64_t>(first, cinfo->output_height));
}

// Reads every row into the raster, one row per call, then finishes. Quantized rows arrive as
// indices and are looked up in colors; other rows arrive as Pixels. Once the data have run out
// and the rows that follow can only repeat the last one, the rest is filled by copying it, which
// turns a small file that claims a huge picture into a fill rather than a long decode. Quantized
// rows are always decoded to the end: Floyd-Steinberg dithering carries each row's error into
// the next, out of sight, so even rows of zero blocks need not come out alike (a flat gray
// settles into a pattern that alternates with the direction of the scan).
int ReadRows(Decompressor* d, RasterImage* image, const Pixel* colors, PagesAhead* ahead) {
  if (setjmp(d->err.jump)) return d->err.pub.msg_code;
  j_decompress_ptr cinfo = &d->cinfo;
  if (colors != nullptr) {
    JSAMPARRAY indices = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                     JPOOL_IMAGE, cinfo->output_width, 1);
    while (cinfo->output_scanline < cinfo->output_height) {
      Pixel* out = image->Row(static_cast<std::int32_t>(cinfo->output_scanline));
      jpeg_read_scanlines(cinfo, indices, 1);
      const JSAMPLE* in = indices[0];
      for (JDIMENSION x = 0; x < cinfo->output_width; ++x) out[x] = colors[in[x]];
      ahead->Written(cinfo->output_scanline);
    }
    jpeg_finish_decompress(cinfo);
    return 0;
  }
  JDIMENSION zero_from = cinfo->output_height;
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION y = cinfo->output_scanline;
    Pixel* out = image->Row(static_cast<std::int32_t>(y));
    JSAMPROW row = reinterpret_cast<JSAMPROW>(out);
    jpeg_read_scanlines(cinfo, &row, 1);
    ClearUnusedByte(out, cinfo->output_width);
    ahead->Written(cinfo->output_scanline);
    if (zero_from == cinfo->output_height) zero_from = FirstZeroRow(cinfo);
    // The check of the row itself only confirms what FirstZeroRow promises.
    if (y >= zero_from &&
        std::all_of(out, out + cinfo->output_width, [](Pixel p) { return p == kZeroBlockPixel; })) {
      // libjpeg is left with rows unread; the caller destroys it without finishing. The fill
      // maps pages over the rest, which must not be cleared meanwhile.
      ahead->Stop();
      image->FillRows(static_cast<std::int32_t>(y) + 1, image->Height(), kZeroBlockPixel);
      return 0;
    }
  }
  jpeg_finish_decompress(cinfo);
  return 0;
}

std::vector<PaletteEntry> PaletteOf(const jpeg_decompress_struct& cinfo) {
  std::vector<PaletteEntry> palette(static_cast<std::size_t>(cinfo.actual_number_of_colors));
  const bool gray = cinfo.out_color_components == 1;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const JSAMPLE r = cinfo.colormap[0][i];
    palette[i] =
        gray ? PaletteEntry{r, r, r} : PaletteEntry{r, cinfo.colormap[1][i], cinfo.colormap[2][i]};
  }
  return palette;
}

// ---- Encoding ----

struct Compressor {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  SinkDestination dest;
};

class CompressorGuard {
 public:
  explicit CompressorGuard(Compressor& c) : c_(c) {}
  ~CompressorGuard() { jpeg_destroy_compress(&c_.cinfo); }
  CompressorGuard(const CompressorGuard&) = delete;
  CompressorGuard& operator=(const CompressorGuard&) = delete;

 private:
  Compressor& c_;
};

int Compress(Compressor* c, const RasterImage* image, BurntRows* rows, const ByteSink* sink,
             JOCTET* buffer, std::size_t size) {
  InitErrorManager(c->err);
  c->cinfo.err = &c->err.pub;
  if (setjmp(c->err.jump)) return c->err.pub.msg_code;
  j_compress_ptr cinfo = &c->cinfo;
  jpeg_create_compress(cinfo);
  InstallDestination(cinfo, c->dest, *sink, buffer, size);

  cinfo->image_width = static_cast<JDIMENSION>(image->Width());
  cinfo->image_height = static_cast<JDIMENSION>(image->Height());
  cinfo->input_components = kPixelComponents;
  cinfo->in_color_space = kPixelEncodeSpace;
  jpeg_set_defaults(cinfo);
  cinfo->dct_method = JDCT_FLOAT;
  jpeg_set_quality(cinfo, kQuality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    const auto first = static_cast<std::int32_t>(cinfo->next_scanline);
    const std::int32_t count = std::min(rows->BandRows(), image->Height() - first);
    const Pixel* band = rows->Rows(first, count);
    // The band's rows one at a time: libjpeg copies each into its own buffers at once, and
    // only reads them; its interface just lacks the const.
    for (std::int32_t k = 0; k < count; ++k) {
      auto* row = reinterpret_cast<JSAMPROW>(const_cast<Pixel*>(
          band + static_cast<std::size_t>(k) * static_cast<std::size_t>(image->Width())));
      jpeg_write_scanlines(cinfo, &row, 1);
    }
  }
  jpeg_finish_compress(cinfo);
  return 0;
}

// The one decoder behind every JPEG read: at full size when bound is empty. open gives a source
// at the start of the data; it is called twice, once for a first look at the header.
template <typename Open>
ReducedPicture Decode(const Open& open, std::size_t piece, bool eight_bit, Extent bound) {
  ReducedPicture result;
  // A first look at the header alone: data that is no JPEG fails here, and a size beyond the
  // limit fails before libjpeg or we allocate anything in proportion to it. The limit is the
  // full size's also for a reduced scale, so that a file the program refuses to open never
  // shows in a preview either.
  {
    auto bytes = open();
    if (bytes->Size() != 0) {
      Decompressor header{};
      DecompressorGuard guard(header);
      if (const int code = ReadHeader(&header, &*bytes, piece)) ThrowDecodeError(header, code);
      CheckRasterSize(header.cinfo.image_width, header.cinfo.image_height);
      result.full = {static_cast<std::int32_t>(header.cinfo.image_width),
                     static_cast<std::int32_t>(header.cinfo.image_height)};
    }
  }

  auto bytes = open();
  Decompressor d{};
  DecompressorGuard guard(d);
  if (const int code = ReadHeader(&d, &*bytes, piece)) ThrowDecodeError(d, code);
  if (const int code = StartDecompress(&d, eight_bit, MaxRasterBytes(), bound)) {
    ThrowDecodeError(d, code);
  }

  const bool quantized = d.cinfo.quantize_colors;
  RasterImage image(static_cast<std::int32_t>(d.cinfo.output_width),
                    static_cast<std::int32_t>(d.cinfo.output_height), quantized ? 8 : 24);
  std::array<Pixel, 256> colors{};
  if (quantized) {
    image.palette = PaletteOf(d.cinfo);
    for (std::size_t i = 0; i < image.palette.size(); ++i) {
      const PaletteEntry& e = image.palette[i];
      colors[i] = MakePixel(e.red, e.green, e.blue);
    }
  }
  PagesAhead ahead(image, PagesAhead::Order::kTopDown);
  if (const int code = ReadRows(&d, &image, quantized ? colors.data() : nullptr, &ahead)) {
    ThrowDecodeError(d, code);
  }
  result.image = std::move(image);
  return result;
}

ReducedPicture DecodeInMemory(std::span<const std::uint8_t> bytes, bool eight_bit, Extent bound) {
  return Decode([bytes] { return std::make_unique<MemorySource>(bytes); }, kChunkSize, eight_bit,
                bound);
}

ReducedPicture DecodeFile(InputFile& file, bool eight_bit, Extent bound) {
  // The same refusal as for a file read whole before decoding, so that a file opens, or fails,
  // alike however it is read.
  if (file.Size() > MaxRasterBytes()) throw EOutOfMemory();
  return Decode([&file] { return std::make_unique<FileSource>(file); }, kFilePiece, eight_bit,
                bound);
}

// Encodes the picture, its markers burnt in, handing libjpeg's output to sink in pieces of
// piece bytes (the last one shorter). An empty raster gives nothing.
void EncodeJpegInPieces(const RasterImage& image, const MarkerOverlay& overlay, std::size_t piece,
                        const ByteSink& sink) {
  if (image.Empty()) return;
  BurntRows rows(image, overlay, BurntRows::Order::kTopDown);
  std::unique_ptr<JOCTET[]> buffer;
  try {
    buffer.reset(new JOCTET[piece]);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  Compressor c{};
  CompressorGuard guard(c);
  if (const int code = Compress(&c, &image, &rows, &sink, buffer.get(), piece)) {
    if (c.dest.failure) std::rethrow_exception(c.dest.failure);
    ThrowCodecError(code);
  }
}

}  // namespace

RasterImage DecodeJpeg(std::span<const std::uint8_t> bytes, int display_depth) {
  return DecodeInMemory(bytes, display_depth <= 8, {}).image;
}

ReducedPicture DecodeJpegReduced(std::span<const std::uint8_t> bytes, Extent bound) {
  return DecodeInMemory(bytes, false, bound);
}

ReducedPicture LoadJpegReduced(const std::string& path, Extent bound) {
  InputFile file(path);
  return LoadJpegReduced(file, bound);
}

ReducedPicture LoadJpegReduced(InputFile& file, Extent bound) {
  return DecodeFile(file, false, bound);
}

RasterImage LoadJpegFile(const std::string& path, int display_depth) {
  InputFile file(path);
  return DecodeFile(file, display_depth <= 8, {}).image;
}

std::vector<std::uint8_t> EncodeJpeg(const RasterImage& image, const MarkerOverlay& overlay) {
  std::vector<std::uint8_t> out;
  if (image.Empty()) return out;
  // Room for what a photograph takes at this quality, so that the buffer is rarely copied
  // while it grows; memory that is reserved but never written costs nothing.
  try {
    out.reserve(static_cast<std::size_t>(image.Width()) * static_cast<std::size_t>(image.Height()) /
                    2 +
                kChunkSize);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  EncodeJpegInPieces(image, overlay, kChunkSize, [&out](std::span<const std::uint8_t> piece) {
    try {
      out.insert(out.end(), piece.begin(), piece.end());
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  });
  return out;
}

void SaveJpegFile(const RasterImage& image, const std::string& path, const MarkerOverlay& overlay) {
  WriteFileReplacingAsMade(
      path, [&](const ByteSink& sink) { EncodeJpegInPieces(image, overlay, kFilePiece, sink); });
}

}  // namespace tallyspot

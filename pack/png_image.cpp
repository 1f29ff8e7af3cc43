#include "pack/png_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "archive/archive_stream.h"
#include "pack/pack_messages.h"
#include "pack/png_import.h"

namespace {

constexpr std::size_t pngSignatureBytes = 8;

// libpng reports errors by longjmp, and warnings, which mean it went on
// after repairing or dropping something, are errors here too. The message is
// kept for the caller.
struct ErrorSink {
  std::string message;
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
  // (libpng marks some messages with leading dots, which say nothing here.)
  while (*message == '.') ++message;
  static_cast<ErrorSink*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

[[noreturn]] void onPngWarning(png_structp png, png_const_charp message) { onPngError(png, message); }

class PngReader {
 public:
  explicit PngReader(ErrorSink& sink)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, onPngError, onPngWarning)),
        info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr) {}
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

// What libpng repairs quietly by default, it refuses here: bad CRCs on any
// chunk, and every "benign" error (a chunk out of place, a tRNS longer than
// the palette, data past the image). It holds no chunk larger than it needs.
void refuseRepairs(png_structp png) {
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_benign_errors(png, 0);
  png_set_chunk_malloc_max(png, mostChunkBytes);
  png_set_chunk_cache_max(png, mostKeptChunks);
  // Every chunk that cannot change a pic's pixels (text, profiles, gamma,
  // physical size...) is skipped without being parsed, its CRC still
  // checked: what libpng finds wrong inside one would otherwise refuse a good
  // picture. (A negative count means all of them: all but IHDR, PLTE, tRNS,
  // IDAT and IEND.)
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // The CRC of every chunk checks the image data already.
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  // (For a read, this is the piece of image data libpng reads at a time.)
  png_set_compression_buffer_size(png, imageDataPiece);
}

// Asks libpng for 8-bit RGBA whatever the file holds, and nothing else: no
// gamma, no background, no colour management. Palette images come as their
// indexes, one a byte, which readRows looks up itself: libpng turns an index
// past the palette into opaque black without a word.
// Returns the number of interlace passes to read.
int requestRgba(png_structp png, png_infop info, bool palette) {
  if (palette) {
    png_set_packing(png);
  } else {
    png_set_expand(png);    // grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png);  // the high byte of each 16-bit sample
    png_set_gray_to_rgb(png);
    if ((png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) == 0 &&
        !png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return passes;
}

// Each palette index of the rows (one a byte, at the start of each row) as
// the RGBA of its palette entry and tRNS alpha. False, with `error` set, for
// an index past the palette.
bool lookUpPalette(png_structp png, png_infop info, png_bytep rgba, std::uint32_t width, std::uint32_t height,
                   std::string& error) {
  png_colorp palette = nullptr;
  int colours = 0;
  if (png_get_PLTE(png, info, &palette, &colours) == 0) colours = 0;
  png_bytep alphas = nullptr;
  int alphaCount = 0;
  if (png_get_tRNS(png, info, &alphas, &alphaCount, nullptr) == 0) alphaCount = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_bytep row = rgba + std::size_t{4} * width * y;
    // From the right, so that each index is read before its RGBA covers it.
    for (std::uint32_t x = width; x-- > 0;) {
      const int index = row[x];
      if (index >= colours) {
        error = packText(
            PackText::notReadable,
            {packText(PackText::paletteIndex, {std::to_string(x), std::to_string(y), std::to_string(index),
                                               std::to_string(colours), colours == 1 ? "" : "s"})});
        return false;
      }
      const png_color& colour = palette[index];
      png_byte* pixel = row + std::size_t{4} * x;
      pixel[0] = colour.red;
      pixel[1] = colour.green;
      pixel[2] = colour.blue;
      pixel[3] = index < alphaCount ? alphas[index] : 0xFF;
    }
  }
  return true;
}

}  // namespace

bool readImage(PngInput& input, ImageSize& size, std::string& error) {
  return readSignature(input, error) && readImageAfterSignature(input, size, error);
}

bool readSignature(PngInput& input, std::string& error) {
  std::array<png_byte, pngSignatureBytes> signature{};
  if (input.fetch(signature.data(), signature.size()) == signature.size() &&
      png_sig_cmp(signature.data(), 0, signature.size()) == 0) {
    return true;
  }
  error = packText(input.failed() ? PackText::cannotRead : PackText::notAPng);
  return false;
}

bool readImageAfterSignature(PngInput& input, ImageSize& size, std::string& error) {
  ErrorSink sink;
  PngReader reader(sink);
  if (reader.info() == nullptr) {
    error = packText(PackText::outOfMemory);
    return false;
  }
  png_structp png = reader.png();
  png_infop info = reader.info();
  bool palette = false;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  png_bytep rgba = nullptr;
  // NOLINTNEXTLINE(cert-err52-cpp): libpng reports errors only by longjmp
  if (setjmp(png_jmpbuf(png))) {
    // A size libpng cannot take at all is still just another size: said
    // alike whatever the width of this machine's pointers, which libpng
    // looks at first.
    std::uint32_t declaredWidth = 0;
    std::uint32_t declaredHeight = 0;
    if (!input.declaredSize(declaredWidth, declaredHeight) || sink.message.find("CRC") != std::string::npos ||
        size.takes(declaredWidth, declaredHeight, error)) {
      error = packText(PackText::notReadable, {input.reasonFor(sink.message)});
    }
    return false;
  }
  refuseRepairs(png);
  png_set_read_fn(png, &input, PngInput::read);
  png_set_sig_bytes(png, static_cast<int>(pngSignatureBytes));
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  if (!size.takes(width, height, error)) return false;
  palette = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
  const int depth = png_get_bit_depth(png, info);
  if (palette && input.paletteColours() > std::uint64_t{1} << depth) {
    error = packText(PackText::notReadable,
                     {packText(PackText::paletteTooLong,
                               {std::to_string(input.paletteColours()), std::to_string(depth)})});
    return false;
  }
  const int passes = requestRgba(png, info, palette);
  if (png_get_rowbytes(png, info) != (palette ? std::size_t{1} : std::size_t{4}) * width) {
    error = packText(PackText::notRgba);
    return false;
  }
  rgba = size.room(width, height);
  // Row by row, pass by pass, as png_read_image would, but saying when the
  // last row starts: libpng reads to the end of the compressed data as soon
  // as it has that row.
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) {
      if (pass == passes - 1 && y + 1 == height) input.lastRow();
      png_read_row(png, rgba + std::size_t{4} * width * y, nullptr);
    }
  }
  // Reads the rest, chunks after the image included: one that is damaged or
  // out of place (a tRNS) refuses the file.
  png_read_end(png, info);
  return !palette || lookUpPalette(png, info, rgba, width, height, error);
}

bool applyAlphaRule(const png_byte* rgba, int alphaCutoff, PicPixels& pixels, PartialAlpha& first) {
  const bool exact = alphaCutoff == exactAlpha;
  const auto opaqueFrom = static_cast<std::uint32_t>(exact ? 0xFF : alphaCutoff);
  // The rows lie back to back: 1,024 pixels of R, G, B, A, each taken as the
  // little-endian word A << 24 | B << 16 | G << 8 | R, in one plain loop that
  // the compiler can run several pixels at a time.
  static_assert(std::endian::native == std::endian::little);
  const png_byte* bytes = rgba;
  const auto word = [bytes](std::size_t p) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes + 4 * p, sizeof value);
    return value;
  };
  // Alpha + 1 takes 255 to 256 and 0 to 1, which have no bit of 0xFE set;
  // every other alpha has one.
  const auto between = [](std::uint32_t value) { return ((value >> 24) + 1) & 0xFE; };
  std::uint32_t anyBetween = 0;
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    const std::uint32_t value = word(p);
    anyBetween |= between(value);
    const auto rgb =
        static_cast<std::int32_t>((value & 0xFF) << 16 | (value & 0xFF00) | (value >> 16 & 0xFF));
    pixels[p] = value >> 24 >= opaqueFrom ? rgb : transparentPixel;
  }
  if (!exact || anyBetween == 0) return true;
  std::size_t at = 0;
  while (between(word(at)) == 0) ++at;
  first = PartialAlpha{static_cast<int>(at % picSide), static_cast<int>(at / picSide),
                       static_cast<int>(word(at) >> 24)};
  return false;
}

int openImageFile(const std::string& path, struct stat& info, std::string& error) {
  // A FIFO or a device named like a pic is never opened, nor waited on.
  bool notRegular = false;
  const int fd = openRegularFile(path.c_str(), notRegular);
  if (fd < 0) {
    error =
        notRegular ? packText(PackText::notRegular) : packText(PackText::cannotOpen, {std::strerror(errno)});
    return -1;
  }
  if (fstat(fd, &info) != 0) {
    error = packText(PackText::cannotReadWhy, {std::strerror(errno)});
    close(fd);
    return -1;
  }
  return fd;
}

#include "pack/png_import.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "archive/archive_stream.h"
#include "pack/pack_messages.h"
#include "pack/png_input.h"

namespace {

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

using Rows = RgbaRows;

constexpr std::size_t pngSignatureBytes = 8;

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

// Each palette index of `rows` (one a byte, at the start of each row) as the
// RGBA of its palette entry and tRNS alpha. False, with `error` set, for an
// index past the palette.
bool lookUpPalette(png_structp png, png_infop info, Rows& rows, std::string& error) {
  png_colorp palette = nullptr;
  int colours = 0;
  if (png_get_PLTE(png, info, &palette, &colours) == 0) colours = 0;
  png_bytep alphas = nullptr;
  int alphaCount = 0;
  if (png_get_tRNS(png, info, &alphas, &alphaCount, nullptr) == 0) alphaCount = 0;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    // From the right, so that each index is read before its RGBA covers it.
    for (std::size_t x = picSide; x-- > 0;) {
      const int index = rows[y][x];
      if (index >= colours) {
        error =
            packText(PackText::notReadable,
                     {packText(PackText::paletteIndex, {std::to_string(x), std::to_string(y),
                                                        std::to_string(index), std::to_string(colours)})});
        return false;
      }
      const png_color& colour = palette[index];
      png_byte* rgba = &rows[y][4 * x];
      rgba[0] = colour.red;
      rgba[1] = colour.green;
      rgba[2] = colour.blue;
      rgba[3] = index < alphaCount ? alphas[index] : 0xFF;
    }
  }
  return true;
}

std::string wrongSize(std::uint32_t width, std::uint32_t height) {
  return packText(PackText::wrongSize, {std::to_string(width), std::to_string(height)});
}

// Reads the whole image into `rows` through libpng, the signature read.
// False, with `error` set, when the input is not a 32 x 32 PNG that libpng
// reads to its end without a repair.
bool readRowsThroughLibpng(PngInput& input, Rows& rows, std::string& error) {
  ErrorSink sink;
  PngReader reader(sink);
  if (reader.info() == nullptr) {
    error = packText(PackText::outOfMemory);
    return false;
  }
  png_structp png = reader.png();
  png_infop info = reader.info();
  std::array<png_bytep, picSide> pointers{};
  for (std::size_t y = 0; y < rows.size(); ++y) pointers[y] = rows[y].data();
  bool palette = false;
  // NOLINTNEXTLINE(cert-err52-cpp): libpng reports errors only by longjmp
  if (setjmp(png_jmpbuf(png))) {
    // A size libpng cannot take at all is still just another size: said
    // alike whatever the width of this machine's pointers, which libpng
    // looks at first.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    error = input.declaredSize(width, height) && (width != picSide || height != picSide) &&
                    sink.message.find("CRC") == std::string::npos
                ? wrongSize(width, height)
                : packText(PackText::notReadable, {sink.message});
    return false;
  }
  refuseRepairs(png);
  png_set_read_fn(png, &input, PngInput::read);
  png_set_sig_bytes(png, static_cast<int>(pngSignatureBytes));
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width != picSide || height != picSide) {
    error = wrongSize(width, height);
    return false;
  }
  palette = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
  const int depth = png_get_bit_depth(png, info);
  if (palette && input.paletteColours() > std::uint64_t{1} << depth) {
    error = packText(PackText::notReadable,
                     {packText(PackText::paletteTooLong,
                               {std::to_string(input.paletteColours()), std::to_string(depth)})});
    return false;
  }
  const int passes = requestRgba(png, info, palette);
  if (png_get_rowbytes(png, info) != (palette ? std::size_t{picSide} : rows[0].size())) {
    error = packText(PackText::notRgba);
    return false;
  }
  // Row by row, pass by pass, as png_read_image would, but saying when the
  // last row starts: libpng reads to the end of the compressed data as soon
  // as it has that row.
  for (int pass = 0; pass < passes; ++pass) {
    for (std::size_t y = 0; y < rows.size(); ++y) {
      if (pass == passes - 1 && y + 1 == rows.size()) input.lastRow();
      png_read_row(png, pointers[y], nullptr);
    }
  }
  // Reads the rest, chunks after the image included: one that is damaged or
  // out of place (a tRNS) refuses the file.
  png_read_end(png, info);
  return !palette || lookUpPalette(png, info, rows, error);
}

// The alpha rule: alpha 255 (or at least the cutoff) is an opaque pixel in
// its colour, alpha 0 (or below the cutoff) a transparent one; without a
// cutoff any other alpha refuses the image at its first such pixel.
bool applyAlphaRule(const Rows& rows, int alphaCutoff, PicPixels& pixels, std::string& error) {
  const bool exact = alphaCutoff == exactAlpha;
  const auto opaqueFrom = static_cast<std::uint32_t>(exact ? 0xFF : alphaCutoff);
  // The rows lie back to back: 1,024 pixels of R, G, B, A, each taken as the
  // little-endian word A << 24 | B << 16 | G << 8 | R, in one plain loop that
  // the compiler can run several pixels at a time.
  static_assert(sizeof(Rows) == 4 * std::tuple_size_v<PicPixels> &&
                std::endian::native == std::endian::little);
  const auto* bytes = reinterpret_cast<const png_byte*>(rows.data());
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
  error = packText(PackText::partialAlpha, {std::to_string(at % picSide), std::to_string(at / picSide),
                                            std::to_string(word(at) >> 24)});
  return false;
}

// Reads the whole image into `rows`: most PNGs without libpng (see
// plain_png.h), the rest, and every one when `libpngAlone`, through it.
// False, with `error` set, when the input is not a 32 x 32 PNG that libpng
// reads to its end without a repair.
bool readRows(PngInput& input, Rows& rows, std::string& error, bool libpngAlone = false) {
  std::array<png_byte, pngSignatureBytes> signature{};
  if (input.fetch(signature.data(), signature.size()) != signature.size() ||
      !startsAsPng(signature.data(), signature.size())) {
    error = packText(input.failed() ? PackText::cannotRead : PackText::notAPng);
    return false;
  }
  std::size_t held = 0;
  const std::uint8_t* bytes = input.atHand(held);
  if (!libpngAlone && bytes != nullptr && readPlainPng(bytes, held, rows)) return true;
  return readRowsThroughLibpng(input, rows, error);
}

bool importFrom(PngInput& input, int alphaCutoff, PicPixels& pixels, std::string& error) {
  Rows rows{};
  return readRows(input, rows, error) && applyAlphaRule(rows, alphaCutoff, pixels, error);
}

}  // namespace

bool parseAlphaCutoff(const std::string& text, int& cutoff, std::string& error) {
  const bool digits =
      !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits && std::stoi(text) >= 1 && std::stoi(text) <= 255) {
    cutoff = std::stoi(text);
    return true;
  }
  error = packText(PackText::badCutoff, {text});
  return false;
}

bool startsAsPng(const std::uint8_t* bytes, std::size_t size) {
  return size >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

bool importPng(const std::string& path, int alphaCutoff, PicPixels& pixels, std::string& error,
               const struct stat* writing) {
  // A FIFO or a device named like a pic is never opened, nor waited on.
  bool notRegular = false;
  const int fd = openRegularFile(path.c_str(), notRegular);
  if (fd < 0) {
    error =
        notRegular ? packText(PackText::notRegular) : packText(PackText::cannotOpen, {std::strerror(errno)});
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = packText(PackText::cannotReadWhy, {std::strerror(errno)});
    close(fd);
    return false;
  }
  // (Windows gives no file an inode number: there, names are all there is.)
  if (writing != nullptr && writing->st_ino != 0 && info.st_dev == writing->st_dev &&
      info.st_ino == writing->st_ino) {
    close(fd);
    error = packText(PackText::isTheArchive);
    return false;
  }
  PngInput input(fd);
  const bool imported = importFrom(input, alphaCutoff, pixels, error);
  close(fd);
  return imported;
}

bool importPngBytes(const std::uint8_t* data, std::size_t size, int alphaCutoff, PicPixels& pixels,
                    std::string& error) {
  PngInput input(data, size);
  return importFrom(input, alphaCutoff, pixels, error);
}

bool readPngRowsThroughLibpng(const std::uint8_t* data, std::size_t size, RgbaRows& rows,
                              std::string& error) {
  PngInput input(data, size);
  return readRows(input, rows, error, /*libpngAlone=*/true);
}

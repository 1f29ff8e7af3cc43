/*
 * Reads a PNG with libpng, from a file or from memory, into a PngImage holding its header fields,
 * its rows exactly as stored and any palette and transparency chunk. Both readers share decode and
 * differ only in the setup callback that tells libpng where the bytes come from; a libpng error
 * after setup, including memory input that ends too soon, longjmps back to decode and comes out as
 * nullopt. rgbaOf then unpacks the stored samples itself at any depth and colour type, and
 * compareWithSprite checks an image pixel by pixel against a sprite.
 */
#include "testsupport/png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace testsupport {

// Assumes 4 bytes per pixel, as in an 8-bit RGBA image, which compareWithSprite checks before
// calling it; at() throws for a position past the pixels.
std::array<std::uint8_t, 4> PngImage::rgba(int x, int y) const {
  const auto at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
  return {pixels.at(at), pixels.at(at + 1), pixels.at(at + 2), pixels.at(at + 3)};
}

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Passed as libpng's warning handler, so warnings print nothing; errors keep libpng's default
// handler, which ends in the longjmp decode sets up.
void silentWarning(png_structp, png_const_charp) {}

struct MemoryInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
};

// Written as size - at < count so that a large count cannot overflow at + count; png_error does
// not return.
void readMemory(png_structp png, png_bytep out, std::size_t count) {
  auto& input = *static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (input.size - input.at < count) png_error(png, "the file ends");
  std::memcpy(out, input.data + input.at, count);
  input.at += count;
}

// The image, with `setUp` telling libpng where its bytes come from.
template <typename SetUp>
std::optional<PngImage> decode(SetUp&& setUp) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, silentWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  // Declared before setjmp so that a longjmp does not skip its destructor.
  PngImage image;
  if (setjmp(png_jmpbuf(png))) {  // NOLINT(cert-err52-cpp): libpng reports errors only by longjmp
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  setUp(png);
  // With the identity transform the rows keep the file's packing and bit depth, which rgbaOf
  // undoes.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.bitDepth = png_get_bit_depth(png, info);
  image.colourType = png_get_color_type(png, info);
  image.interlace = png_get_interlace_type(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  png_bytepp rows = png_get_rows(png, info);
  image.pixels.reserve(rowBytes * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    image.pixels.insert(image.pixels.end(), rows[y], rows[y] + rowBytes);
  }
  png_colorp palette = nullptr;
  int colours = 0;
  if (png_get_PLTE(png, info, &palette, &colours) != 0) image.palette.assign(palette, palette + colours);
  png_bytep alphas = nullptr;
  int alphaCount = 0;
  png_color_16p key = nullptr;
  // tRNS holds either one alpha per palette entry or, for other colour types, a single colour that
  // stands for transparent.
  if (png_get_tRNS(png, info, &alphas, &alphaCount, &key) != 0) {
    if (image.colourType == PNG_COLOR_TYPE_PALETTE) {
      image.paletteAlpha.assign(alphas, alphas + alphaCount);
    } else if (key != nullptr) {
      image.transparentColour = *key;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

}  // namespace

std::optional<PngImage> readPng(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  return decode([&file](png_structp png) { png_init_io(png, file.get()); });
}

std::optional<PngImage> readPngBytes(const std::uint8_t* data, std::size_t size) {
  MemoryInput input{data, size};
  return decode([&input](png_structp png) {
    png_set_read_fn(png, &input, readMemory);
    // Unknown chunks are dropped, the zlib Adler-32 check is not enforced, and libpng's
    // compression buffer is set to 1 byte.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_compression_buffer_size(png, 1);
  });
}

bool rgbaOf(const PngImage& png, std::vector<std::uint8_t>& rgba) {
  const bool palette = png.colourType == PNG_COLOR_TYPE_PALETTE;
  const bool colour = (png.colourType & PNG_COLOR_MASK_COLOR) != 0 && !palette;
  const bool alpha = (png.colourType & PNG_COLOR_MASK_ALPHA) != 0;
  // Samples per pixel: 1 for palette or grey, 2 for grey with alpha, 3 for RGB, 4 for RGBA;
  // rowBytes rounds the bits up to whole bytes, so 5 pixels of 2-bit grey take 2 bytes.
  const std::size_t samples = palette ? 1U : (colour ? 3U : 1U) + (alpha ? 1U : 0U);
  const std::size_t bits = samples * static_cast<std::size_t>(png.bitDepth);
  const std::size_t rowBytes = (bits * png.width + 7) / 8;
  const unsigned most = (1U << png.bitDepth) - 1;
  rgba.assign(std::size_t{4} * png.width * png.height, 0);
  std::uint8_t* out = rgba.data();
  for (std::size_t y = 0; y < png.height; ++y) {
    const std::uint8_t* row = png.pixels.data() + y * rowBytes;
    for (std::size_t x = 0; x < png.width; ++x, out += 4) {
      // Each sample as stored, at its depth.
      std::array<unsigned, 4> sample{};
      const auto depth = static_cast<std::size_t>(png.bitDepth);
      for (std::size_t k = 0; k < samples; ++k) {
        const std::size_t bit = (x * samples + k) * depth;
        if (depth == 16) {
          sample[k] = unsigned{row[bit / 8]} << 8 | row[bit / 8 + 1];
        } else {
          // Samples under 8 bits are packed from the high bit down: at depth 2, x = 1 starts at
          // bit 2, is shifted right by 4 and masked with 3.
          sample[k] = (unsigned{row[bit / 8]} >> (8 - depth - bit % 8)) & most;
        }
      }
      const auto eight = [&png, most](unsigned value) {
        // Depth 16 keeps the high byte; smaller depths scale to 0-255, so at depth 4 a 7 becomes
        // 119 and 15 becomes 255.
        return static_cast<std::uint8_t>(png.bitDepth == 16 ? value >> 8 : value * 255 / most);
      };
      if (palette) {
        // An index past the palette fails the whole conversion and leaves rgba partly filled.
        if (sample[0] >= png.palette.size()) return false;
        const png_color& entry = png.palette[sample[0]];
        out[0] = entry.red;
        out[1] = entry.green;
        out[2] = entry.blue;
        out[3] = sample[0] < png.paletteAlpha.size() ? png.paletteAlpha[sample[0]] : 255;
        continue;
      }
      const std::size_t colours = colour ? 3 : 1;
      for (std::size_t c = 0; c < 3; ++c) out[c] = eight(sample[colour ? c : 0]);
      if (alpha) {
        out[3] = eight(sample[colours]);
        continue;
      }
      const png_color_16* key = png.transparentColour ? &*png.transparentColour : nullptr;
      // The key is compared with the raw samples at the file's depth, before scaling; grey images
      // use only its gray field.
      const bool keyed = key != nullptr &&
                         (colour ? sample[0] == key->red && sample[1] == key->green && sample[2] == key->blue
                                 : sample[0] == key->gray);
      out[3] = keyed ? 0 : 255;
    }
  }
  return true;
}

std::string compareWithSprite(const PngImage& png, const Sprite& sprite) {
  std::ostringstream why;
  // Only these images can be read through rgba; any other is reported with its header fields.
  if (png.width != 32 || png.height != 32 || png.bitDepth != 8 || png.colourType != PNG_COLOR_TYPE_RGBA ||
      png.interlace != PNG_INTERLACE_NONE) {
    why << "not a 32x32 8-bit RGBA non-interlaced image: " << png.width << "x" << png.height << " depth "
        << png.bitDepth << " type " << png.colourType << " interlace " << png.interlace;
    return why.str();
  }
  // Pixel p lies at column p % 32 and row p / 32, so p = 33 is (1,1); the first mismatch ends the
  // loop with its description, and an empty string means every pixel matched.
  for (int p = 0; p < 1024; ++p) {
    const auto got = png.rgba(p % 32, p / 32);
    const auto& want = sprite[static_cast<std::size_t>(p)];
    // gd keeps 7 bits of alpha; its fully transparent 127 reaches the file as
    // 0 or 1 depending on the writer's rounding, and both are transparent.
    const bool match = want ? got == std::array<std::uint8_t, 4>{want->red, want->green, want->blue, 255}
                            : got[0] == 128 && got[1] == 128 && got[2] == 128 && got[3] <= 1;
    if (!match) {
      why << "pixel " << p << " (" << p % 32 << "," << p / 32 << ") is " << int{got[0]} << "," << int{got[1]}
          << "," << int{got[2]} << "," << int{got[3]} << ", wanted ";
      if (want) {
        why << int{want->red} << "," << int{want->green} << "," << int{want->blue} << ",255";
      } else {
        why << "transparent grey";
      }
      return why.str();
    }
  }
  return {};
}

}  // namespace testsupport

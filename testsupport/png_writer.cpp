/*
 * Encodes a PngLayout into PNG bytes in memory with libpng and saves them to files. pngBytes is
 * the one encoder: writePngFile writes its result whole, and writeSpritePng builds a default 32 x
 * 32 RGBA layout for writePngFile. Every libpng failure surfaces as std::runtime_error.
 */
#include "testsupport/png_writer.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// libpng's write callback appends each block it emits to the Bytes that pngBytes registers as the
// io pointer.
void appendBytes(png_structp png, png_bytep data, std::size_t size) {
  auto& out = *static_cast<Bytes*>(png_get_io_ptr(png));
  out.insert(out.end(), data, data + size);
}

void flushNothing(png_structp /*png*/) {}

}  // namespace

Bytes pngBytes(const PngLayout& layout) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("libpng");
  }
  // The rows are split evenly by height. The default 32 x 32 8-bit RGBA layout holds 4096 bytes,
  // so each row is 128.
  const std::size_t rowBytes = layout.rows.size() / layout.height;
  std::vector<png_bytep> rows;
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    rows.push_back(const_cast<png_bytep>(layout.rows.data() + y * rowBytes));
  }
  // Declared before setjmp so that a longjmp does not skip its destructor.
  Bytes out;
  // Any libpng error after this point jumps back here, frees both structs and becomes an
  // exception.
  if (setjmp(png_jmpbuf(png))) {  // NOLINT(cert-err52-cpp): libpng reports errors only by longjmp
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot encode a PNG");
  }
  png_set_write_fn(png, &out, appendBytes, flushNothing);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colourType,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty()) {
    png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  }
  if (!layout.paletteAlpha.empty()) {
    png_set_tRNS(png, info, layout.paletteAlpha.data(), static_cast<int>(layout.paletteAlpha.size()),
                 nullptr);
  }
  if (layout.transparentColour) png_set_tRNS(png, info, nullptr, 0, &*layout.transparentColour);
  png_set_rows(png, info, rows.data());
  // The identity transform writes the rows exactly as packed, so they must already match the bit
  // depth and colour type given to IHDR.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void writePngFile(const std::filesystem::path& path, const PngLayout& layout) {
  const Bytes bytes = pngBytes(layout);
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  // Fails on a path that cannot be opened or on a short write. The deleter closes the file either
  // way.
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void writeSpritePng(const std::filesystem::path& path, const Sprite& sprite) {
  PngLayout layout;
  for (const auto& pixel : sprite) {
    if (pixel) {
      // Four bytes per pixel, taken in the sprite's order. An empty pixel becomes 0, 0, 0, 0.
      layout.rows.insert(layout.rows.end(), {pixel->red, pixel->green, pixel->blue, 255});
    } else {
      layout.rows.insert(layout.rows.end(), {0, 0, 0, 0});
    }
  }
  writePngFile(path, layout);
}

}  // namespace testsupport

#pragma once

// Reads PNG files with libpng directly, so that what the converter wrote
// through gd is checked by an independent decoder.

#include <png.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/archive_writer.h"

namespace testsupport {

struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  int interlace = 0;
  std::vector<std::uint8_t> pixels;               // rows top to bottom, as stored (RGBA for type 6)
  std::vector<png_color> palette;                 // PLTE
  std::vector<std::uint8_t> paletteAlpha;         // tRNS of a palette image
  std::optional<png_color_16> transparentColour;  // tRNS of a grey or RGB image

  // Red, green, blue, alpha of pixel (x, y) in an 8-bit RGBA image.
  std::array<std::uint8_t, 4> rgba(int x, int y) const;
};

// The image as 8-bit RGBA, rows top to bottom, worked out sample by sample:
// palette indexes looked up, with their tRNS alpha (255 past it); grey to
// grey RGB; samples below 8 bits scaled to 8 (1 bit to 0 or 255, 2 bits to
// multiples of 85, 4 bits of 17), 16-bit samples cut to their high byte; a
// pixel whose samples, all 16 bits of each, match a grey or RGB image's tRNS
// colour transparent, any other pixel of a type without alpha opaque. False
// for a palette index past the palette.
bool rgbaOf(const PngImage& png, std::vector<std::uint8_t>& rgba);

// The decoded file, or nullopt when libpng rejects it (or it is missing).
std::optional<PngImage> readPng(const std::filesystem::path& path);

// The same for a PNG's bytes, read for its pixels alone: the chunks that
// change none (all ancillary chunks but tRNS) are skipped unread, and the
// image data is checked by the chunks' CRCs, not by its Adler-32, as the
// readers of edited pics and sheets take them. The compressed data is given
// to zlib a byte at a time, so that nothing past the last row is looked at
// before the rows are read: what follows them changes no pixel, and is for
// the product's own bounds to judge.
std::optional<PngImage> readPngBytes(const std::uint8_t* data, std::size_t size);

// Empty when `png` is a 32 x 32 8-bit RGBA non-interlaced image that shows
// `sprite`: its opaque pixels in their colours with alpha 255, every other
// pixel transparent over grey 128. Otherwise a description of the first
// difference.
std::string compareWithSprite(const PngImage& png, const Sprite& sprite);

}  // namespace testsupport

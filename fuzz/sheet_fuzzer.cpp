// Fuzz target: an arbitrary byte string as a sprite sheet, through
// importSheetBytes, as vorna-sheet cut and the web page read one.
//
// The input is 4 bytes of settings, then the file: the first pic (1 + a
// 16-bit value, little-endian, mod 65535), the reversed order (bit 0 of the
// third byte), and the alpha cutoff (the fourth byte; 0 is none).
//
// Besides not crashing (the sanitizers watch every access) and staying
// within libFuzzer's bounds on memory and time (scripts/fuzz), each input
// must satisfy:
//   - a sheet refused has a reason;
//   - a sheet taken is whole tiles of 32 x 32, 1 to 64 a side, the last of
//     which is pic 65535 at most, laid out as asked;
//   - each of its pics is its tile of a second, plain reading of the same
//     file (testsupport's libpng reader, its samples worked out one by one
//     into RGBA) under the alpha rule: opaque from the cutoff, or 255 alone
//     and nothing between 0 and 255 without one. Tile k of the sheet, row by
//     row from the top left, is pic first + k, or first + tiles - 1 - k when
//     reversed.
//
// libFuzzer's mutations go through mutatePng (png_mutator.h), which makes
// the file's CRCs right again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_layout.h"
#include "fuzz/png_mutator.h"
#include "sheet/sheet_import.h"
#include "testsupport/png_reader.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "sheet_fuzzer: %s\n", why.c_str());
  std::abort();
}

constexpr std::size_t settingsBytes = 4;
constexpr int tileSide = 32;

struct Settings {
  int first = 1;
  bool reverse = false;
  int cutoff = 0;
};

void checkTaken(const std::uint8_t* png, std::size_t size, const Settings& settings, const Sheet& sheet) {
  const auto plain = testsupport::readPngBytes(png, size);
  if (!plain) fail("taken, but the plain reading refuses it");
  std::vector<std::uint8_t> rgba;
  if (!testsupport::rgbaOf(*plain, rgba)) fail("taken, with a palette index past the palette");
  const std::uint32_t width = plain->width;
  const std::uint32_t height = plain->height;
  if (width == 0 || height == 0 || width % tileSide != 0 || height % tileSide != 0) {
    fail("taken at " + std::to_string(width) + " x " + std::to_string(height) + ", not whole tiles");
  }
  const int columns = static_cast<int>(width / tileSide);
  const int rows = static_cast<int>(height / tileSide);
  if (columns > 64 || rows > 64) fail("taken with more than 64 tiles a side");
  const int tiles = columns * rows;
  if (settings.first + tiles - 1 > mostPics) fail("taken with tiles past pic 65535");
  const SheetLayout& layout = sheet.layout;
  if (layout.first != settings.first || layout.columns != columns || layout.rows != rows ||
      layout.reverse != settings.reverse) {
    fail("laid out otherwise than asked");
  }
  if (sheet.pics.size() != static_cast<std::size_t>(tiles)) fail("not a pic a tile");
  for (int k = 0; k < tiles; ++k) {
    const int tile = settings.reverse ? tiles - 1 - k : k;
    const std::size_t left = static_cast<std::size_t>(tile % columns) * tileSide;
    const std::size_t top = static_cast<std::size_t>(tile / columns) * tileSide;
    const PicPixels& pixels = sheet.pics[static_cast<std::size_t>(k)];
    for (std::size_t p = 0; p < pixels.size(); ++p) {
      const std::uint8_t* pixel = &rgba[4 * ((top + p / tileSide) * width + left + p % tileSide)];
      const int alpha = pixel[3];
      if (settings.cutoff == 0 && alpha != 0 && alpha != 255) fail("taken with a pixel of partial alpha");
      const bool opaque = settings.cutoff == 0 ? alpha == 255 : alpha >= settings.cutoff;
      const std::int32_t want = opaque ? pixel[0] << 16 | pixel[1] << 8 | pixel[2] : transparentPixel;
      if (pixels[p] != want) {
        fail("pic " + std::to_string(settings.first + k) + " differs from its tile at pixel " +
             std::to_string(p));
      }
    }
  }
}

}  // namespace

extern const std::size_t pngStartsAt = settingsBytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < settingsBytes) return 0;
  Settings settings;
  settings.first = 1 + (data[0] | data[1] << 8) % mostPics;
  settings.reverse = (data[2] & 1) != 0;
  settings.cutoff = data[3];
  const std::uint8_t* png = data + settingsBytes;
  const std::size_t pngSize = size - settingsBytes;

  Sheet sheet;
  std::string error;
  if (importSheetBytes(png, pngSize, settings.first, settings.reverse, settings.cutoff, sheet, error)) {
    checkTaken(png, pngSize, settings, sheet);
  } else if (error.empty()) {
    fail("refused without a reason");
  }
  return 0;
}

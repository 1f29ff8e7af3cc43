/*
 * Draws several pics onto one sheet image. For each id from layout.first, pixelsOf fills a shared
 * PicPixels buffer and tileOf finds the pic's tile. Each non-transparent pixel is then offset into
 * that tile, and encodeImage encodes the sheet and frees it.
 */
#include "convert/sheet_png.h"

#include "convert/pic_png.h"

EncodedPng encodeSheetImage(const SheetLayout& layout, int count, const PicsOfSheet& pixelsOf) {
  gdImagePtr image = makeClearImage(layout.columns * sheetTileSide, layout.rows * sheetTileSide);
  if (image == nullptr) return {};
  PicPixels pixels{};
  for (int id = layout.first; id < layout.first + count; ++id) {
    // A pic with no pixels keeps its tile's transparent grey fill; because the buffer is reused, a
    // true return must fill all 1024 entries or the previous pic's pixels show through.
    if (!pixelsOf(id, pixels)) continue;
    int column = 0;
    int row = 0;
    layout.tileOf(id, column, row);
    for (int p = 0; p <= lastPixel; ++p) {
      const std::int32_t pixel = pixels[static_cast<std::size_t>(p)];
      // Alpha 0 in bits 24..30: opaque, as vorna-unpack sets a pic's pixels.
      if (pixel != transparentPixel) {
        // For example, pixel 33 of the pic at column 2, row 1 lands at x 64 + 1 = 65, y 32 + 1 =
        // 33.
        gdImageSetPixel(image, column * sheetTileSide + p % picSide, row * sheetTileSide + p / picSide,
                        pixel);
      }
    }
  }
  return encodeImage(image);
}

std::vector<std::uint8_t> encodeSheetPng(const SheetLayout& layout, int count, const PicsOfSheet& pixelsOf) {
  const EncodedPng png = encodeSheetImage(layout, count, pixelsOf);
  const auto* bytes = static_cast<const std::uint8_t*>(png.bytes.get());
  return {bytes, bytes + png.size};
}

/*
 * Reads a sprite sheet PNG and cuts it into pics. `SheetSize` is handed to `readImage`: it vets
 * the image's width and height against the sheet rules and the range of pics, then holds the RGBA
 * pixels. `importFrom` builds the `SheetLayout` from that size, copies each tile into a 32 x 32
 * block and runs the alpha rule on it into `sheet.pics`. `importSheet` reads from an opened file
 * and `importSheetBytes` from memory, and both end in `importFrom`.
 */
#include "sheet/sheet_import.h"

#include <unistd.h>

#include <array>
#include <cstring>

#include "archive/archive_layout.h"
#include "pack/pack_messages.h"
#include "pack/png_image.h"
#include "pack/png_input.h"
#include "sheet/sheet_messages.h"

namespace {

// A sheet's PNG: whole tiles, at most 64 a side, all of them pics'.
class SheetSize : public ImageSize {
 public:
  explicit SheetSize(int first) : first_(first) {}

  // The checks run in a fixed order: size zero or not whole tiles, then more than 64 tiles a side,
  // then pics past `mostPics`. For example, first 65534 with a 96 x 32 sheet is 3 tiles reaching
  // 65536, so it is refused as "65534 to 65536".
  bool takes(std::uint32_t width, std::uint32_t height, std::string& error) const override {
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    constexpr std::uint32_t most = sheetTileSide * mostSheetTiles;
    if (width == 0 || height == 0 || width % sheetTileSide != 0 || height % sheetTileSide != 0) {
      error = sheetText(SheetText::notMultiple, {w, h});
      return false;
    }
    if (width > most || height > most) {
      error = sheetText(SheetText::tooManyTiles, {w, h});
      return false;
    }
    // The bound above caps each side at 64 tiles, so there are at most 4096 tiles and this product
    // cannot overflow an int.
    const auto tiles = static_cast<int>((width / sheetTileSide) * (height / sheetTileSide));
    if (first_ + tiles - 1 > mostPics) {
      error = sheetText(SheetText::pastLastPic, {std::to_string(first_), std::to_string(first_ + tiles - 1)});
      return false;
    }
    return true;
  }

  // Zeroed, four bytes a pixel, owned here. The height is not stored: `height()` derives it from
  // this buffer's size.
  png_bytep room(std::uint32_t width, std::uint32_t height) override {
    width_ = width;
    rgba_.assign(std::size_t{4} * width * height, 0);
    return rgba_.data();
  }

  // Tile (`column`, `row`)'s 32 rows, back to back, as the alpha rule takes a pic's.
  const png_byte* tile(int column, int row) {
    // For example, with width 64, tile (1, 2) starts at 256 * 32 * 2 + 128 = 16512 bytes. Each
    // call overwrites `tile_`, so the returned pointer holds this tile only until the next call.
    const std::size_t stride = std::size_t{4} * width_;
    const png_byte* corner = rgba_.data() + stride * sheetTileSide * static_cast<std::size_t>(row) +
                             std::size_t{4} * sheetTileSide * static_cast<std::size_t>(column);
    constexpr std::size_t tileRow = std::size_t{4} * sheetTileSide;
    for (std::size_t y = 0; y < sheetTileSide; ++y) {
      std::memcpy(tile_.data() + tileRow * y, corner + stride * y, tileRow);
    }
    return tile_.data();
  }

  std::uint32_t width() const { return width_; }
  // Zero until `room` has run.
  std::size_t height() const { return width_ == 0 ? 0 : rgba_.size() / (std::size_t{4} * width_); }

 private:
  int first_;
  std::uint32_t width_ = 0;
  std::vector<png_byte> rgba_;
  std::array<png_byte, std::size_t{4} * sheetTileSide * sheetTileSide> tile_{};
};

bool importFrom(PngInput& input, int first, bool reverse, int alphaCutoff, Sheet& sheet, std::string& error) {
  input.forSheet();
  SheetSize size(first);
  if (!readImage(input, size, error)) return false;
  // Columns and rows come from the pixel size, which `takes` has already required to be whole
  // tiles.
  sheet.layout = SheetLayout{first, static_cast<int>(size.width()) / sheetTileSide,
                             static_cast<int>(size.height()) / sheetTileSide, reverse};
  sheet.pics.assign(static_cast<std::size_t>(sheet.layout.tiles()), PicPixels{});
  // Pic by pic, so that a refusal names the first pic that has one.
  for (int k = 0; k < sheet.layout.tiles(); ++k) {
    int column = 0;
    int row = 0;
    // `tileOf` maps the pic to its place on the sheet, so `reverse` decides which tile each pic
    // gets.
    sheet.layout.tileOf(first + k, column, row);
    PartialAlpha partial;
    // The pics before a refused one are already filled in `sheet`, so a false return leaves
    // `sheet` partly written.
    if (!applyAlphaRule(size.tile(column, row), alphaCutoff, sheet.pics[static_cast<std::size_t>(k)],
                        partial)) {
      error = refusalSaid(
          sheetText(SheetText::tileAlpha, {std::to_string(partial.x), std::to_string(partial.y),
                                           std::to_string(first + k), std::to_string(partial.alpha)}),
          PackText::cutoffHint);
      return false;
    }
  }
  return true;
}

}  // namespace

bool importSheet(const std::string& path, int first, bool reverse, int alphaCutoff, Sheet& sheet,
                 std::string& error) {
  struct stat info {};
  const int fd = openImageFile(path, info, error);
  if (fd < 0) return false;
  PngInput input(fd);
  const bool imported = importFrom(input, first, reverse, alphaCutoff, sheet, error);
  // Closed whatever the import's outcome, after `input` has finished reading from it.
  close(fd);
  return imported;
}

bool importSheetBytes(const std::uint8_t* data, std::size_t size, int first, bool reverse, int alphaCutoff,
                      Sheet& sheet, std::string& error) {
  PngInput input(data, size);
  return importFrom(input, first, reverse, alphaCutoff, sheet, error);
}

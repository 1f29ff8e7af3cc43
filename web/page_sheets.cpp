// The page core's sprite sheets: the sheet vorna-sheet join writes of pics
// of the opened archive, and a sheet dropped on a pic cut into its pics as
// vorna-sheet cut would, then taken as vorna-pack takes the PNGs written.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_layout.h"
#include "convert/pic_png.h"
#include "convert/sheet_png.h"
#include "pack/pack_messages.h"
#include "sheet/sheet_import.h"
#include "sheet/sheet_messages.h"
#include "web/page_core.h"
#include "web/page_session.h"

namespace {

// A sheet dropped on a pic, read, waiting for the user to say yes.
struct Cutting {
  std::string name;
  Sheet sheet;
  // Each tile's PNG as vorna-sheet cut writes it, or empty for a tile it
  // writes none for (transparent, of a pic that has none).
  std::vector<ArchiveBytes> pngs;
  std::vector<bool> unchanged;  // draws what its pic draws in the archive
};
std::unique_ptr<Cutting> cutting;

bool isEmpty(const PicPixels& pixels) {
  return std::all_of(pixels.begin(), pixels.end(),
                     [](std::int32_t pixel) { return pixel == transparentPixel; });
}

// Whether the pic has a PNG in vorna-pack's directory as the page keeps it:
// vorna-unpack's for a listed pic, or one dropped for it.
bool hasPng(int id) { return isListed(id) || session.replacements.count(id) != 0; }

}  // namespace

extern "C" {

bool pageSheet(int first, int last, int columns, bool reverse) {
  pageDropResult();
  notes.clear();
  const int count = last - first + 1;
  if (first < 1 || last > mostPics || count < 1 || count > mostSheetTiles * mostSheetTiles) return false;
  // As vorna-sheet join's --columns: a wider sheet is one no cut takes.
  if (columns > mostSheetTiles) {
    notes = sheetLine(sheetText(SheetText::badColumns, {std::to_string(columns)}));
    return false;
  }
  SheetLayout layout;
  layout.first = first;
  layout.columns = columns > 0 ? columns : defaultSheetColumns(count);
  layout.rows = sheetRows(count, layout.columns);
  layout.reverse = reverse;
  const std::string range = std::to_string(first) + "-" + std::to_string(last);
  if (layout.rows > mostSheetTiles) {
    notes = sheetLine(sheetText(SheetText::tooManyRows,
                                {range, std::to_string(layout.columns), std::to_string(layout.rows)}));
    return false;
  }
  // vorna-unpack's N.png of each listed pic, as vorna-sheet join reads them;
  // an empty slot has none, and is said so.
  result = encodeSheetPng(layout, count, [](int id, PicPixels& pixels) {
    if (!isListed(id)) {
      notes += sheetErrorLine(std::to_string(id) + ".png", sheetText(SheetText::missingPic));
      return false;
    }
    drawOpened(id, pixels);
    return true;
  });
  if (result.empty()) return false;
  notes += joinSummary(range + ".png", count, layout.columns, layout.rows);
  return true;
}

int pageSheetOpen(const std::uint8_t* data, std::size_t size, const char* name, int first, bool reverse) {
  pageSheetClose();
  notes.clear();
  if (!session.cutoffError.empty()) {
    notes = packUsageLine(session.cutoffError);
    return -1;
  }
  auto work = std::make_unique<Cutting>();
  work->name = name;
  std::string error;
  if (!importSheetBytes(data, size, first, reverse, session.alphaCutoff, work->sheet, error)) {
    notes = sheetErrorLine(name, error);
    return -1;
  }
  for (std::size_t k = 0; k < work->sheet.pics.size(); ++k) {
    const int id = first + static_cast<int>(k);
    const PicPixels& pixels = work->sheet.pics[k];
    const bool made = !isEmpty(pixels) || hasPng(id);
    work->pngs.push_back(made ? encodePicPng(pixels) : ArchiveBytes{});
    work->unchanged.push_back(!made || drawsTheOpenedPic(id, work->pngs.back()));
  }
  cutting = std::move(work);
  return cutting->sheet.layout.tiles();
}

int pageSheetTile(int k) {
  if (!cutting || k < 0 || k >= static_cast<int>(cutting->pngs.size())) return -1;
  const auto at = static_cast<std::size_t>(k);
  if (cutting->pngs[at].empty()) return 0;  // no N.png written
  return cutting->unchanged[at] ? 1 : 2;    // 1: unchanged, 2: changes its pic
}

int pageSheetTake(bool skipEmpty) {
  notes.clear();
  if (!cutting) return -1;
  int changed = 0;
  int unchanged = 0;
  int emptyLeft = 0;
  for (std::size_t k = 0; k < cutting->pngs.size(); ++k) {
    const int id = cutting->sheet.layout.first + static_cast<int>(k);
    const bool written = !cutting->pngs[k].empty();
    if (written && skipEmpty && isEmpty(cutting->sheet.pics[k])) {
      ++emptyLeft;
      continue;
    }
    // A tile that writes no N.png leaves its pic as it is, as one that
    // writes what the pic draws does.
    const bool changes = written && applyEdit(id, std::to_string(id) + ".png", cutting->pngs[k],
                                              cutting->unchanged[k]) == Edit::replaced;
    ++(changes ? changed : unchanged);
  }
  const int first = cutting->sheet.layout.first;
  notes += cutSummary(cutting->name, first, first + cutting->sheet.layout.tiles() - 1, unchanged, emptyLeft);
  pageSheetClose();
  return changed;
}

void pageSheetClose() { cutting.reset(); }
}

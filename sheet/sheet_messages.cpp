/*
 * Holds every vorna-sheet text as a template with `{}` gaps, filled in order by `fillText`. The
 * table is indexed directly by `SheetText`, and a compile-time check keeps each entry at its own
 * enum value's index. The other functions add the "vorna-sheet: " prefix and the trailing newline,
 * and build the join and cut summaries with the right plurals.
 */
#include "sheet/sheet_messages.h"

#include <cstddef>
#include <iterator>
#include <utility>

#include "pack/pack_messages.h"

namespace {

// Entries must stay in `SheetText`'s order, one each. A new text goes at the same place in both,
// or the build fails.
constexpr std::pair<SheetText, const char*> texts[] = {
    {SheetText::missingPic, "missing: its tile is transparent"},
    {SheetText::notMultiple, "is {} x {}: a sheet's width and height are whole multiples of 32"},
    {SheetText::tooManyTiles, "is {} x {}: a sheet has at most 64 tiles a side (2048 x 2048)"},
    {SheetText::pastLastPic, "would give pics {} to {}: pics go up to 65535"},
    {SheetText::tooManyRows, "{} in {} columns makes {} rows, more than a sheet's 64: give more columns"},
    {SheetText::tileAlpha,
     "pixel ({}, {}) of pic {}'s tile has alpha {}; only 0 and 255 are allowed without a cutoff"},
    {SheetText::notARange, "join takes a range of pics such as 100-103, not '{}'"},
    {SheetText::rangeTooLong, "{}-{}: a sheet holds at most 4096 pics (64 x 64)"},
    {SheetText::notAFirstPic, "cut takes the sheet's first pic, a number from 1 to 65535, not '{}'"},
    {SheetText::badColumns, "--columns takes a number from 1 to 64, not '{}'"},
    {SheetText::joinOperands, "join takes FIRST-LAST and at most a directory"},
    {SheetText::cutOperands, "cut takes SHEET.png, FIRST and at most a directory"},
    {SheetText::noJob, "say what to do: join or cut"},
    {SheetText::unknownJob, "there is no job '{}': join or cut"},
    {SheetText::unknownOption, "unknown option {}"},
    {SheetText::needsValue, "option {} needs a value"},
    {SheetText::takesNoValue, "option {} takes no value"},
    {SheetText::notForJob, "{} is not an option of {}"},
    {SheetText::isAnArchive,
     "is the archive vorna.spr, or another name of it, which vorna-sheet never writes over"},
};

// Evaluated at compile time, so a mismatch between table and enum stops the build rather than
// printing the wrong text.
constexpr bool inOrder() {
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    if (static_cast<std::size_t>(texts[i].first) != i) return false;
  }
  return true;
}
// Together with `inOrder`, this guarantees that indexing by any `SheetText` value stays in bounds.
// The last enumerator must stay `isAnArchive` for the size check to hold.
static_assert(inOrder() && std::size(texts) == static_cast<std::size_t>(SheetText::isAnArchive) + 1);

}  // namespace

// `args` must match the number of `{}` gaps in that text, as the enum's comments list them.
std::string sheetText(SheetText text, std::initializer_list<std::string> args) {
  return fillText(texts[static_cast<std::size_t>(text)].second, args);
}

std::string sheetErrorLine(const std::string& file, const std::string& what) {
  return "vorna-sheet: " + file + ": " + what + "\n";
}

std::string sheetLine(const std::string& what) { return "vorna-sheet: " + what + "\n"; }

// For one pic, count 1 gives "1 pic", and any other count gives "pics".
std::string joinSummary(const std::string& sheet, int count, int columns, int rows) {
  return fillText(
      "vorna-sheet: wrote {}: {} pic{}, {} x {}\n",
      {sheet, std::to_string(count), count == 1 ? "" : "s", std::to_string(columns), std::to_string(rows)});
}

// For example, first 100 and last 103 give "100.png ... 103.png: 4 pics". A single pic is named
// alone, and the empty note appears only when `emptyLeft` is above zero.
std::string cutSummary(const std::string& sheet, int first, int last, int unchanged, int emptyLeft) {
  const int count = last - first + 1;
  const std::string pics = count == 1 ? std::to_string(first) + ".png"
                                      : std::to_string(first) + ".png ... " + std::to_string(last) + ".png";
  return fillText("vorna-sheet: cut {} into {}: {} pic{}, {} unchanged{}\n",
                  {sheet, pics, std::to_string(count), count == 1 ? "" : "s", std::to_string(unchanged),
                   emptyLeft > 0 ? ", " + std::to_string(emptyLeft) + " empty left alone" : ""});
}

// Its wording and defaults must agree with `longOptions` and the checks in sheet_options.cpp.
const char* const sheetUsage =
    "usage: vorna-sheet join FIRST-LAST [--columns C] [--reverse] [-o SHEET.png] [DIRECTORY]\n"
    "       vorna-sheet cut SHEET.png FIRST [--reverse] [--skip-empty] [--alpha-cutoff A] [DIRECTORY]\n"
    "Joins the pics FIRST.png to LAST.png of DIRECTORY into one sprite sheet, tiles of\n"
    "32 x 32 row by row, or cuts a sheet back into pics FIRST.png, FIRST+1.png, ...\n"
    "\n"
    "  -c, --columns C       join: C tiles a row (default: the fewest that make a square)\n"
    "  -r, --reverse         tiles counted from the bottom right instead of the top left\n"
    "  -o, --output FILE     join: write FILE instead of FIRST-LAST.png in DIRECTORY\n"
    "      --skip-empty      cut: leave N.png alone where the tile is wholly transparent\n"
    "      --alpha-cutoff A  cut: alpha A (1 to 255) or more is opaque, less is transparent\n"
    "                        (default: only 0 and 255 are allowed)\n"
    "      --help            show this help and exit\n"
    "      --version         show the version and exit\n";

/*
 * Holds every fixed text vorna-pack says and builds its lines from them. A PackText indexes a
 * table of texts whose "{}" marks fillText fills in order. The hints, from cutoffHint on, come
 * from a second table with one wording for the command-line programs and one for the web page,
 * picked by the speaker set beforehand. Error lines, usage lines and the end-of-run summary share
 * the "vorna-pack: " prefix.
 */
#include "pack/pack_messages.h"

#include <array>
#include <cstddef>
#include <utility>

namespace {

// Listed in PackText order; the cutoffHint to nothingWritten entries are empty and only hold their
// places, since packFixedText takes those texts from hints.
constexpr std::pair<PackText, const char*> texts[] = {
    {PackText::skippedName, "skipped: not a pic's name (1.png to 65535.png)"},
    {PackText::notAPicName, "is not a pic's name: pics are 1.png to 65535.png, without leading zeros"},
    {PackText::secondName, "is pic {}'s PNG as well as {}"},
    {PackText::nothingToPack,
     "holds no pic's PNG (1.png to 65535.png) and there is no base archive: nothing to pack"},
    {PackText::notRegular, "is not a regular file"},
    {PackText::cannotOpen, "cannot be opened: {}"},
    {PackText::cannotRead, "cannot be read"},
    {PackText::cannotReadWhy, "cannot be read: {}"},
    {PackText::cannotCreate, "cannot be created: {}"},
    {PackText::cannotWrite, "cannot be written: {}"},
    {PackText::cannotReplace, "cannot be replaced: {}"},
    {PackText::permissionDenied, "permission denied"},
    {PackText::isTheArchive, "is the archive being written"},
    {PackText::notAPng, "is not a PNG file"},
    {PackText::notReadable, "is not a readable PNG ({})"},
    {PackText::wrongSize, "is {} x {}, not 32 x 32"},
    {PackText::lostTransparency,
     "has no transparent pixel, and is grey 128, 128, 128 wherever pic {} is transparent: its transparency "
     "was "
     "lost in editing (saved without its alpha channel, or flattened)"},
    {PackText::notRgba, "cannot be read as 8-bit RGBA"},
    {PackText::outOfMemory, "out of memory"},
    {PackText::partialAlpha, "pixel ({}, {}) has alpha {}; only 0 and 255 are allowed without a cutoff"},
    {PackText::paletteIndex, "pixel ({}, {}) has palette index {}, past the palette's {} colour{}"},
    {PackText::paletteTooLong, "a palette of {} colours, more than {}-bit indexes reach"},
    {PackText::fileUnreadable, "the file cannot be read"},
    {PackText::endsInChunk, "the file ends inside a chunk"},
    {PackText::endsBeforeIend, "the file ends before its IEND chunk: it is cut short"},
    {PackText::noImageData, "it has no image data: IEND comes before any IDAT chunk"},
    {PackText::trnsPastPalette, "its tRNS chunk gives {} alphas, more than the palette's {} colours"},
    {PackText::trnsWrongType, "its tRNS chunk does not fit the image's colour type"},
    {PackText::firstNotIhdr, "the first chunk is not IHDR"},
    {PackText::tooManyChunks, "more chunks than a picture needs"},
    {PackText::tooMuchMetadata, "more metadata than a picture needs"},
    {PackText::tooMuchImageData, "more compressed data than a 32 x 32 image needs"},
    {PackText::tooMuchSheetData, "more compressed data than a sheet of its size needs"},
    {PackText::tooManyImageChunks, "more image data chunks than a picture needs"},
    {PackText::dataPastImage, "compressed data goes on past the end of the image"},
    {PackText::cannotFollow, "cannot be followed: {}"},
    {PackText::namedAsTemp, "is named as this program's temporary files are, and would be lost"},
    {PackText::backupIsArchive, "is a link to the archive itself, not a backup of it"},
    {PackText::changedDuringRun, "changed during the run: nothing replaced"},
    {PackText::appearedDuringRun, "appeared during the run: nothing replaced"},
    {PackText::cannotMakeTemp, "cannot create a temporary file beside it: {}"},
    {PackText::cannotReadBack, "cannot be read back"},
    {PackText::baseCutShort, "the base could not be read to its end"},
    {PackText::doesNotFit, "pic {} does not fit: blocks must start within the first 16 MiB (24-bit offsets)"},
    {PackText::readsBackWrong,
     "internal error: the archive written does not read back as planned; nothing written"},
    {PackText::needsValue, "option {} needs a value"},
    {PackText::unknownOption, "unknown option {}"},
    {PackText::takesNoValue, "option {} takes no value"},
    {PackText::twoDirectories, "more than one directory given"},
    {PackText::baseAndNoBase, "--base and --no-base exclude each other"},
    {PackText::emptyFileName, "an empty file name"},
    {PackText::badCutoff, "--alpha-cutoff takes a number from 1 to 255, not '{}'"},
    {PackText::cutoffHint, ""},
    {PackText::sheetHint, ""},
    {PackText::opaqueGreyHint, ""},
    {PackText::nothingWritten, ""},
};

// The hints, in the programs' words and in the page's, by PackText from
// cutoffHint on.
constexpr std::array<std::array<const char*, 2>, 4> hints = {{
    {"to take soft edges as they are, give --alpha-cutoff 128 (alpha 128 and more is opaque, less "
     "transparent)",
     "to take soft edges as they are, type 128 in the Alpha cutoff field (alpha 128 and more is opaque, less "
     "transparent)"},
    {"a drawing of several pics comes in through a sprite sheet: cut it into them with vorna-sheet cut",
     "a drawing of several pics comes in through a sprite sheet: drop it on its first pic to cut it into "
     "them"},
    {"save it with its transparency, or give --opaque-grey to take the grey as it is",
     "save it with its transparency, or tick \"Opaque grey is meant\" to take the grey as it is"},
    {"nothing was written", "nothing was saved"},
}};

// Shared by every call: setSpeaker must be called before the texts are built for the page, or the
// programs' wording is used.
Speaker currentSpeaker = Speaker::programs;

// Each text sits at its own place in the table, so that a lookup is an index.
constexpr bool inOrder() {
  // Runs at compile time only, through the static_assert below.
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    if (static_cast<std::size_t>(texts[i].first) != i) return false;
  }
  return true;
}
// With inOrder, the size check means each PackText up to nothingWritten has exactly one entry, so
// a value added before nothingWritten without its text stops the build.
static_assert(inOrder() && std::size(texts) == static_cast<std::size_t>(PackText::nothingWritten) + 1);

// Indexed by CompactReason; the empty first one adds no note to the summary.
constexpr std::array<const char*, 5> compactReasons = {
    "",
    "there are more pics than the old archive had",
    "appended, a block would lie past where the archive's offsets reach",
    "the old archive's header or table is cut short",
    "a kept pic reads bytes that appending would change",
};

}  // namespace

// A text with "{}" marks comes back unfilled; packText fills it.
const char* packFixedText(PackText text) {
  const auto at = static_cast<std::size_t>(text);
  const auto firstHint = static_cast<std::size_t>(PackText::cutoffHint);
  // Hints sit in PackText order from cutoffHint, so sheetHint, one past it, is hints[1], and on
  // the page its second wording is taken; at() throws should the two tables ever disagree in
  // length.
  if (at >= firstHint) return hints.at(at - firstHint).at(currentSpeaker == Speaker::page ? 1 : 0);
  return texts[at].second;
}

void setSpeaker(Speaker speaker) { currentSpeaker = speaker; }

std::string refusalSaid(const std::string& what, PackText hint) {
  // With sheetHint, "X" becomes "X, so nothing was written: a drawing of several pics comes in
  // through a sprite sheet: ...", and on the page "nothing was saved" instead.
  return what + ", so " + packFixedText(PackText::nothingWritten) + ": " + packFixedText(hint);
}

std::string wrongSizeSaid(std::uint32_t width, std::uint32_t height) {
  std::string said = packText(PackText::wrongSize, {std::to_string(width), std::to_string(height)});
  constexpr std::uint32_t tile = 32;
  // Widest is 2048 pixels, 64 tiles: 64 x 96 gets the sheet hint, while 40 x 32, 0 x 32 or 4096 x
  // 32 do not.
  constexpr std::uint32_t widest = 64 * tile;
  if (width % tile == 0 && height % tile == 0 && width > 0 && height > 0 && width <= widest &&
      height <= widest) {
    said.append(": ").append(packText(PackText::sheetHint));
  }
  return said;
}

std::string packText(PackText text, std::initializer_list<std::string> args) {
  return fillText(packFixedText(text), args);
}

// Each "{}" takes the next argument; once the arguments run out, further "{}" are copied as they
// are, and unused arguments are dropped. "is {} x {}, not 32 x 32" with 40 and 20 gives "is 40 x
// 20, not 32 x 32".
std::string fillText(const char* format, std::initializer_list<std::string> args) {
  const std::string_view text = format;
  std::string out;
  const auto* arg = args.begin();
  for (std::size_t at = 0; at < text.size(); ++at) {
    // At the last character compare looks at one character only, so a lone "{" at the end is
    // copied.
    if (text.compare(at, 2, "{}") == 0 && arg != args.end()) {
      out += *arg++;
      // Steps over the "}" as well.
      ++at;
    } else {
      out += text[at];
    }
  }
  return out;
}

// packErrorLine("3.png", "is not a PNG file") gives "vorna-pack: 3.png: is not a PNG file" and a
// newline.
std::string packErrorLine(const std::string& file, const std::string& what) {
  return "vorna-pack: " + file + ": " + what + "\n";
}

std::string packUsageLine(const std::string& what) { return "vorna-pack: " + what + "\n"; }

std::string packSummary(const std::string& output, const PackCounts& counts, CompactReason reason,
                        bool dryRun, const std::string& backupMade) {
  // Any CompactReason past the last of the five entries throws here.
  const std::string why = compactReasons.at(static_cast<std::size_t>(reason));
  std::string notes = why.empty() ? "" : "rewritten whole, as " + why;
  // The backup note joins the compact note with "; ", or stands alone.
  if (!backupMade.empty()) {
    notes += (notes.empty() ? "" : "; ") + std::string("the old one kept as ") + backupMade;
  }
  // Counts 3 changed, 10 kept and 2 new, the second reason and backup "vorna.spr.bak" give
  // "vorna-pack: wrote vorna.spr: 15 pics, 3 changed, 10 kept, 2 new (rewritten whole, as there
  // are more pics than the old archive had; the old one kept as vorna.spr.bak)".
  return std::string("vorna-pack: ") + (dryRun ? "would write " : "wrote ") + output + ": " +
         std::to_string(counts.changed + counts.kept + counts.added) + " pics, " +
         std::to_string(counts.changed) + " changed, " + std::to_string(counts.kept) + " kept, " +
         std::to_string(counts.added) + " new" + (notes.empty() ? "" : " (" + notes + ")") + "\n";
}

// One string built from adjacent literals, each line ending in its own newline.
const char* const packUsage =
    "usage: vorna-pack [OPTIONS] [DIRECTORY]\n"
    "Packs the pics DIRECTORY/N.png (N = 1 to 65535) into DIRECTORY/vorna.spr,\n"
    "keeping the bytes of every pic that did not change.\n"
    "\n"
    "  -o, --output FILE     write FILE instead of DIRECTORY/vorna.spr\n"
    "  -b, --base FILE       start from the archive FILE (default: the output, if it exists)\n"
    "      --no-base         start from nothing, even if the output exists\n"
    "      --compact         rewrite the whole archive compactly instead of appending\n"
    "      --alpha-cutoff A  alpha A (1 to 255) or more is opaque, less is transparent\n"
    "                        (default: only 0 and 255 are allowed)\n"
    "      --opaque-grey     take an opaque PNG that is grey 128, 128, 128 where its pic is\n"
    "                        transparent as it is (default: refused, as transparency lost)\n"
    "  -n, --dry-run         do everything but write: check the archive, say what would be written\n"
    "      --help            show this help and exit\n"
    "      --version         show the version and exit\n";

#pragma once

// Every text vorna-pack says, in one table (pack_messages.cpp), in the manner
// of a strerror: its errors, each a line "vorna-pack: FILE: WHAT" on standard
// error, the reasons inside them, its command-line errors, and its summary.
// The web page says them in the same words, from here.

#include <cstdint>
#include <initializer_list>
#include <string>

enum class PackText {
  // Names in the directory.
  skippedName,    // another name ending in .png
  notAPicName,    // 0.png, 07.png, 70000.png
  secondName,     // two files for one pic: {id}, {the other name}
  nothingToPack,  // no PNG and no base
  // Inputs and outputs alike.
  notRegular,     // a FIFO, a device, a directory...
  cannotOpen,     // {the system's reason}
  cannotRead,     // without a reason of the system's
  cannotReadWhy,  // {the system's reason}
  cannotCreate,   // {the system's reason}
  cannotWrite,    // {the system's reason, or baseCutShort}
  cannotReplace,  // {the system's reason, or permissionDenied}
  permissionDenied,
  // PNGs.
  isTheArchive,      // a PNG that is the archive being written
  notAPng,           // does not start as a PNG
  notReadable,       // {why}: libpng's words, or one of the reasons below
  wrongSize,         // {width}, {height}; see wrongSizeSaid
  lostTransparency,  // {the pic}: no transparent pixel, grey where the pic is transparent
  notRgba,           // libpng cannot give 8-bit RGBA
  outOfMemory,
  partialAlpha,     // {x}, {y}, {alpha}, without a cutoff: the hint follows
  paletteIndex,     // why not readable: {x}, {y}, {index}, {colours}, {"s" or ""}
  paletteTooLong,   // why not readable: {colours}, {bits}
  fileUnreadable,   // why not readable: a read error
  endsInChunk,      // why not readable: the file ends
  endsBeforeIend,   // why not readable: the file ends between chunks, before IEND
  noImageData,      // why not readable: IEND before any image data
  trnsPastPalette,  // why not readable: {alphas}, {colours}
  trnsWrongType,    // why not readable: a tRNS for another colour type
  firstNotIhdr,     // why not readable
  tooManyChunks,    // why not readable: bounds against bombs...
  tooMuchMetadata,
  tooMuchImageData,
  tooMuchSheetData,
  tooManyImageChunks,
  dataPastImage,
  // The output.
  cannotFollow,       // a chain of links that never ends: {the system's reason}
  namedAsTemp,        // would be taken for a leftover temporary
  backupIsArchive,    // FILE.bak is a link to the archive
  changedDuringRun,   // the output is no longer the file looked at
  appearedDuringRun,  // there was no output, and now there is one
  cannotMakeTemp,     // {the system's reason}
  cannotReadBack,
  baseCutShort,    // why the output cannot be written: the base's tail
  doesNotFit,      // {the first pic that does not fit}
  readsBackWrong,  // a bug: the archive written is not the one planned
  // The command line.
  needsValue,     // {the option}
  unknownOption,  // {the option}
  takesNoValue,   // {the option}, given with =VALUE
  twoDirectories,
  baseAndNoBase,
  emptyFileName,
  badCutoff,  // {the text given}
  // Hints: what to do, in the words of the front end that says them.
  cutoffHint,      // partial alpha: a cutoff takes it
  sheetHint,       // a size of whole pics: a sprite sheet brings it in
  opaqueGreyHint,  // lost transparency: keep it, or take the grey
  nothingWritten,  // after a refusal that stops every output
};

// Whose words the hints are in: the programs' (their options) or the web
// page's (its fields). The programs' unless the page says otherwise.
enum class Speaker { programs, page };
void setSpeaker(Speaker speaker);

// The text as it stands, for one that takes no arguments: a constant, for
// callers that cannot hold a string (libpng's error callback).
const char* packFixedText(PackText text);

// The text, with each "{}" in it replaced by the next of `args`.
std::string packText(PackText text, std::initializer_list<std::string> args = {});

// Any such text, for the catalogues of the other programs that read PNGs as
// vorna-pack does (vorna-sheet).
std::string fillText(const char* format, std::initializer_list<std::string> args);

// A line of vorna-pack's about `file`: "vorna-pack: FILE: WHAT\n".
std::string packErrorLine(const std::string& file, const std::string& what);

// A line of vorna-pack's about the command line: "vorna-pack: WHAT\n".
std::string packUsageLine(const std::string& what);

// A PNG of the wrong size, with a hint when its size is a whole number of
// pics (a sheet's).
std::string wrongSizeSaid(std::uint32_t width, std::uint32_t height);

// A refusal that stops everything, `what`, with what was not done and what
// to do instead: "WHAT, so nothing was written: HINT".
std::string refusalSaid(const std::string& what, PackText hint);

// Why the compact layout was written though it was not asked for.
enum class CompactReason { none, countGrew, pastOffsets, baseCut, keptBlockReads };

// The line a pack ends with: "vorna-pack: wrote FILE: N pics, C changed, K
// kept, A new", "would write" for a dry run, then in brackets why the whole
// archive was rewritten when compact was chosen without being asked for,
// and the name of the backup when this pack made it.
struct PackCounts {
  int changed = 0;
  int kept = 0;
  int added = 0;
};
std::string packSummary(const std::string& output, const PackCounts& counts, CompactReason reason,
                        bool dryRun, const std::string& backupMade = "");

// The usage text, for --help and after a usage error.
extern const char* const packUsage;

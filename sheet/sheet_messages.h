#pragma once

// Every text vorna-sheet says, in one table (sheet_messages.cpp): its
// errors, each a line "vorna-sheet: FILE: WHAT" on standard error (a PNG's
// are vorna-pack's, pack/pack_messages.h), its notes and its summaries. The
// web page says them in the same words.

#include <initializer_list>
#include <string>

enum class SheetText {
  missingPic,     // join: N.png is not there
  notMultiple,    // {width}, {height}
  tooManyTiles,   // {width}, {height}
  pastLastPic,    // {the first pic}, {the last pic the tiles would reach}
  tooManyRows,    // {first-last}, {columns}, {rows}
  tileAlpha,      // {x}, {y}, {pic}, {alpha}
  notARange,      // {the text given}
  rangeTooLong,   // {first}, {last}
  notAFirstPic,   // {the text given}
  badColumns,     // {the text given}
  joinOperands,   // join's operands are wrong
  cutOperands,    // cut's operands are wrong
  noJob,          // neither join nor cut
  unknownJob,     // {the word given}
  unknownOption,  // {the option}
  needsValue,     // {the option}
  takesNoValue,   // {the option}, given with =VALUE
  notForJob,      // {the option}, {the job}
  isAnArchive,    // a sheet or an image would replace vorna.spr
};

std::string sheetText(SheetText text, std::initializer_list<std::string> args = {});

// "vorna-sheet: FILE: WHAT\n", and "vorna-sheet: WHAT\n".
std::string sheetErrorLine(const std::string& file, const std::string& what);
std::string sheetLine(const std::string& what);

// "vorna-sheet: wrote SHEET: N pics, C x R".
std::string joinSummary(const std::string& sheet, int count, int columns, int rows);
// "vorna-sheet: cut SHEET into FIRST.png ... LAST.png: N pics, U unchanged",
// and ", E empty left alone" when --skip-empty passed some over.
std::string cutSummary(const std::string& sheet, int first, int last, int unchanged, int emptyLeft);

extern const char* const sheetUsage;

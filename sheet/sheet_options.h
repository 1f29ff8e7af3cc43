#pragma once

// vorna-sheet's command line:
//   vorna-sheet join FIRST-LAST [--columns C] [--reverse] [-o SHEET.png] [DIRECTORY]
//   vorna-sheet cut SHEET.png FIRST [--reverse] [--skip-empty] [--alpha-cutoff A] [DIRECTORY]

#include <optional>
#include <string>

#include "pack/png_import.h"

struct SheetOptions {
  enum class Job { join, cut, help, version } job = Job::help;
  int first = 0;    // join: FIRST; cut: the pic of the first tile
  int last = 0;     // join: LAST
  int columns = 0;  // join: 0 for the default
  bool reverse = false;
  bool skipEmpty = false;             // cut
  int alphaCutoff = exactAlpha;       // cut
  std::optional<std::string> output;  // join: -o
  std::string sheet;                  // cut: SHEET.png
  std::string directory;              // "" for the current one
};

// Reads the command line (app/command_line.h). False, with `error` saying
// what is wrong, for a bad one.
bool parseSheetArguments(int argc, char** argv, SheetOptions& options, std::string& error);

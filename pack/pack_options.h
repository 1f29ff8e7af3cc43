#pragma once

// vorna-pack's command line.

#include <optional>
#include <string>
#include <vector>

#include "pack/png_import.h"

struct PackOptions {
  std::optional<std::string> directory;  // where the N.png files are; the current directory when absent
  std::optional<std::string> output;     // -o; DIRECTORY/vorna.spr when absent
  std::optional<std::string> base;       // -b; the output, when it exists, when absent
  bool noBase = false;
  bool compact = false;
  bool dryRun = false;  // -n: everything up to the check of the archive written, then nothing kept
  int alphaCutoff = exactAlpha;
  bool opaqueGrey = false;  // grey 128 where the base is transparent is meant, opaque
};

enum class Command { pack, help, version, usageError };

// Reads the command line (app/command_line.h). For usageError, `error` says
// what is wrong.
Command parsePackArguments(int argc, char** argv, PackOptions& options, std::string& error);

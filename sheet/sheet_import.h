#pragma once

// A sprite sheet read back into pics, as vorna-sheet cut reads it and the
// web page cuts one dropped on a pic: its pixels read by vorna-pack's PNG
// import (the same refusals, the same alpha rule and cutoff, the same bounds
// against bombs, grown with the sheet's tiles), its tiles given to pics by
// the sheet's rule (convert/sheet_layout.h).

#include <cstdint>
#include <string>
#include <vector>

#include "convert/sheet_layout.h"
#include "convert/walk_runs.h"

struct Sheet {
  SheetLayout layout;
  std::vector<PicPixels> pics;  // pics[k] is pic layout.first + k's
};

// Reads the sheet at `path` (a regular file) or in `data`, its tile 0 pic
// `first`, counted from the bottom right when `reverse`. False, with `error`
// saying what is wrong (without the file's name): a size that is no sheet's,
// tiles that would reach past pic 65535, a pixel of partial alpha (named by
// its pic and its place in the pic) without a cutoff, or a PNG vorna-pack
// would refuse.
bool importSheet(const std::string& path, int first, bool reverse, int alphaCutoff, Sheet& sheet,
                 std::string& error);
bool importSheetBytes(const std::uint8_t* data, std::size_t size, int first, bool reverse, int alphaCutoff,
                      Sheet& sheet, std::string& error);

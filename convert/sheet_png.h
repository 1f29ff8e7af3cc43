#pragma once

// A sprite sheet's PNG as vorna-sheet join writes it: each pic drawn in its
// tile as vorna-unpack draws it in its own N.png (transparent grey where it
// is transparent), and the whole encoded by gd with the same settings, so
// that the sheet's pixels are byte for byte those of the pics' PNGs.

#include <cstdint>
#include <functional>
#include <vector>

#include "convert/encoded_png.h"
#include "convert/sheet_layout.h"
#include "convert/walk_runs.h"

// The pixels of pic `id`, or false for a pic that has none: a transparent
// tile.
using PicsOfSheet = std::function<bool(int id, PicPixels& pixels)>;

// The sheet of the `count` pics from layout.first on. Empty when gd fails.
EncodedPng encodeSheetImage(const SheetLayout& layout, int count, const PicsOfSheet& pixelsOf);
// The same, copied out of gd's memory.
std::vector<std::uint8_t> encodeSheetPng(const SheetLayout& layout, int count, const PicsOfSheet& pixelsOf);

#pragma once

// The web page core's state, shared by its exported functions
// (web/page_core.cpp, web/page_zips.cpp): the archive opened, the lines said
// of it, the PNGs taken for its pics, and the last result handed to the page.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/pic_entry.h"
#include "convert/walk_runs.h"
#include "pack/pack_plan.h"
#include "web/page_core.h"

// A PNG dropped for a pic, as a file in vorna-pack's directory.
struct Replacement {
  std::string name;
  ArchiveBytes png;
  std::string refusal;  // vorna-pack's line when it is refused, else empty
  // Accepted: a block whose runs draw its pixels, so that it is drawn on
  // demand like the archive's own blocks, and no pic's pixels are kept.
  ArchiveBytes block;
};

struct Session {
  BaseArchive base;  // the archive's bytes, all of them
  PicList pics;
  std::vector<std::int32_t> picOf;  // by id: index into pics, or -1
  std::vector<std::int32_t> slots;  // by id, pageSlotFields each
  std::string text;                 // every line said
  int lines = 0;
  int headLines = 0;
  int status = 0;  // vorna-unpack's exit status for the archive
  std::map<int, Replacement> replacements;
  int alphaCutoff = 0;      // exactAlpha, or --alpha-cutoff's value
  std::string cutoffError;  // what is wrong with the cutoff given, if anything
  bool opaqueGrey = false;  // vorna-pack's --opaque-grey
};

extern Session session;
extern ArchiveBytes result;  // the last PNG, archive or piece of a zip made
extern std::string notes;    // the lines said by the last call

std::int32_t& field(int id, PageSlotField which);
bool isSlot(int id);
bool isListed(int id);

// The slots the page shows: the table's, and any new id a PNG was dropped
// for, as vorna-pack's count grows to the highest PNG's.
void fitSlots();

// Takes the replacement's PNG at the present cutoff.
void takeReplacement(int id, Replacement& replacement);

// What the page shows of slot `id`, drawn anew: its replacement when one is
// taken, else what vorna-unpack draws.
void drawSlot(int id, PicPixels& pixels);
// What vorna-unpack draws for pic `id` of the opened archive; true when its
// block decodes whole.
bool drawOpened(int id, PicPixels& pixels);

// What became of a PNG given for a pic.
enum class Edit : std::int32_t {
  refused,    // kept, marked, with vorna-pack's line in the notes
  replaced,   // taken for the pic
  unchanged,  // draws what the pic's block draws: counted as kept, no replacement
};
// Takes `png` (a file `name`) for pic `id`, as vorna-pack takes a file of
// its directory. A PNG that draws exactly what the pic's block of the opened
// archive draws (whatever the cutoff) changes nothing: any replacement of
// the pic is undone, as vorna-pack keeps such a pic's block.
Edit editPic(int id, const std::string& name, ArchiveBytes png);
// The two halves of editPic: whether the PNG draws what pic `id`'s whole
// block draws, at any cutoff (only a PNG whose every alpha is 0 or 255
// does), and taking it so.
bool drawsTheOpenedPic(int id, const ArchiveBytes& png);
Edit applyEdit(int id, const std::string& name, ArchiveBytes png, bool unchanged);

#pragma once

// What vorna-pack writes: which pics keep their block from the base archive,
// which get a new one, and where every block goes.
//
// Every id from 1 to the pic count (the larger of the highest PNG's number
// and the base's count) gets:
//   - a PNG that draws exactly what the base's block for that id draws,
//     decoded whole by the converter's run decoder: that block, byte for byte;
//   - any other PNG: a new block from its pixels, with the base block's
//     prefix (zeros without one);
//   - no PNG: the base's slot as it is. A base block that does not decode
//     whole (the base is damaged) is encoded anew from what the converter
//     draws for it, so the result is always a whole archive; a table entry
//     the base lacks is an empty slot.
// Identical new blocks are stored once and shared.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_layout.h"
#include "convert/walk_runs.h"
#include "pack/pack_messages.h"

// The archive a pack starts from, held in memory as far as blocks can reach:
// its table, the blocks kept, and every block decoded from there.
struct BaseArchive {
  ArchiveBytes bytes;      // the first baseBytesKept bytes of the file, or all of it
  std::uint64_t size = 0;  // of the whole file
  ArchiveIndex index;
  // The file, for the bytes past `bytes` (no block reaches them) that the
  // appended layout copies; null when `bytes` is the whole file.
  std::FILE* file = nullptr;
};

// A base whose bytes are all in memory (the web page's): its index read.
void takeBase(ArchiveBytes bytes, BaseArchive& base);

enum class SlotKind : std::uint8_t { empty, kept, changed, added };

struct PlannedSlot {
  SlotKind kind = SlotKind::empty;
  TableEntry base;              // the base's entry (offset and b3), or zeros
  std::uint32_t keptBytes = 0;  // kept: the block's length, prefix to the end of its run data
  std::int32_t block = -1;      // changed or added: index into newBlocks
  std::uint64_t drawn = 0;      // digest of what the pic must draw (pixelDigest)
};

struct PackPlan {
  Signature signature{};
  std::vector<PlannedSlot> slots;  // by id - 1
  std::vector<ArchiveBytes> newBlocks;
  // The base's header and whole table could be read and the count did not
  // grow: new blocks may be appended to the base's bytes.
  bool appendable = false;
  bool countGrew = false;
  PackCounts counts;
};

// The PNGs there are, by ascending id, and how to read one. `load` reports
// its own failures and returns false.
struct PicSource {
  std::vector<int> ids;
  std::function<bool(int id, PicPixels& pixels)> load;
  // Says why a PNG loaded is refused all the same (lost transparency).
  std::function<void(int id, const std::string& what)> refuse;
  // Grey 128, 128, 128 where the base is transparent is meant, opaque.
  bool opaqueGrey = false;
};

// Whether `png` has lost the transparency of `base`, the pixels of the pic
// it replaces, as an editor that saves without alpha (or flattens) loses it:
// it has no transparent pixel, and is exactly grey 128, 128, 128, the colour
// vorna-unpack gives transparent pixels, wherever `base` is transparent
// (which it must be somewhere). A wholly opaque pic is no such case.
bool transparencyLost(const PicPixels& png, const PicPixels& base);

// Digest of what a pic draws, for checking the written archive without
// keeping every pic's pixels in memory: each opaque pixel's number and
// colour, in the order of the numbers. The run decoder colours each pixel at
// most once, in that very order, so the digest can be taken as it decodes,
// without the pixels.
class DrawnDigest {
 public:
  void add(int p, std::int32_t colour) {
    value_ = (value_ ^ (static_cast<std::uint64_t>(p) << 32 | static_cast<std::uint32_t>(colour))) *
             0x100000001B3;  // FNV-1a's prime, over 64 bits at a time
    value_ ^= value_ >> 29;
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xCBF29CE484222325;
};

std::uint64_t pixelDigest(const PicPixels& pixels);

// Plans the archive. False when any PNG could not be loaded; every such input
// is reported first. A block that several slots share is decoded once.
bool planPack(const BaseArchive* base, const PicSource& source, PackPlan& plan);

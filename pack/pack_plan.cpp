#include "pack/pack_plan.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "archive/read_index.h"
#include "convert/encode_runs.h"

void takeBase(ArchiveBytes bytes, BaseArchive& base) {
  base.bytes = std::move(bytes);
  base.size = base.bytes.size();
  base.index = readArchiveIndex(base.bytes.data(), base.bytes.size());
  base.file = nullptr;
}

std::uint64_t pixelDigest(const PicPixels& pixels) {
  DrawnDigest digest;
  // Sprites are mostly transparent: two pixels are passed over at a time.
  for (std::size_t p = 0; p < pixels.size(); p += 2) {
    if ((pixels[p] & pixels[p + 1]) == transparentPixel) continue;
    if (pixels[p] != transparentPixel) digest.add(static_cast<int>(p), pixels[p]);
    if (pixels[p + 1] != transparentPixel) digest.add(static_cast<int>(p + 1), pixels[p + 1]);
  }
  return digest.value();
}

namespace {

// What the converter draws for a block of the base, and whether it decodes
// whole. The base is in memory, so the only damage is a cut.
struct BaseBlock {
  BlockPrefix prefix{};
  bool whole = false;
  std::uint32_t bytes = 0;   // whole: the block as stored, prefix to the end of what its runs read
  std::uint64_t digest = 0;  // of its pixels
};

// The base's blocks, each decoded once however many slots share it: an
// archive may point all its 65,535 slots at one block. The pixels of the
// block decoded last are kept, which is all that slots sharing a block one
// after another need; others decode it again, at the cost of what it draws.
class BaseBlocks {
 public:
  explicit BaseBlocks(const BaseArchive& base) : base_(base) {}

  const BaseBlock& at(std::uint32_t offset) {
    const auto found = blocks_.find(offset);
    if (found != blocks_.end()) return found->second;
    BaseBlock& block = blocks_[offset];
    decode(offset, block);
    return block;
  }

  // The pixels of the block at `offset`, which at() has seen.
  const PicPixels& pixels(std::uint32_t offset) {
    if (pixelsAt_ != offset) {
      BaseBlock ignored;
      decode(offset, ignored);
    }
    return pixels_;
  }

 private:
  void decode(std::uint32_t offset, BaseBlock& block) {
    PicEntry entry(0);
    entry.offset = static_cast<std::int32_t>(offset);
    MemorySource source{base_.bytes.data(), base_.bytes.size()};
    pixels_.fill(transparentPixel);
    pixelsAt_ = offset;
    const ReadStatus header = readPicHeader(entry, source);
    std::copy_n(entry.header.begin(), block.prefix.size(), block.prefix.begin());
    DrawnDigest digest;
    if (header == ReadStatus::ok) {
      const RunsOutcome outcome = walkRuns(entry, source, [this, &digest](int p, const PicColour& colour) {
        const std::int32_t rgb = colour.red << 16 | colour.green << 8 | colour.blue;
        pixels_[static_cast<std::size_t>(p)] = rgb;
        digest.add(p, rgb);
      });
      block.whole = outcome.status == ReadStatus::ok;
      // The block as stored: its declared run data, or more when its last
      // run reads past that. (A cursor past pixel 1023 can stop it short of
      // its size.) A size that runs past the end of the file is kept as far
      // as the file goes.
      const std::size_t stored =
          blockHeaderSize + static_cast<std::size_t>(std::max(outcome.consumed, entry.size));
      block.bytes = static_cast<std::uint32_t>(std::min(stored, base_.bytes.size() - offset));
    }
    block.digest = digest.value();
  }

  const BaseArchive& base_;
  std::unordered_map<std::uint32_t, BaseBlock> blocks_;
  PicPixels pixels_{};
  std::uint32_t pixelsAt_ = 0;  // 0: none yet (no block starts there)
};

// New blocks, each stored once however many pics use it.
class NewBlocks {
 public:
  explicit NewBlocks(std::vector<ArchiveBytes>& blocks) : blocks_(blocks) {}

  // `drawn` is the pixels' digest (pixelDigest): the runs are a function of
  // the pixels, so blocks alike have prefixes and digests alike, and the
  // two make their key without hashing the block's bytes again.
  std::int32_t add(const BlockPrefix& prefix, const PicPixels& pixels, std::uint64_t drawn) {
    scratch_.clear();
    appendBlockHeader(scratch_, prefix, 0);
    encodePicRuns(pixels, scratch_);
    const std::size_t runData = scratch_.size() - blockHeaderSize;
    scratch_[3] = static_cast<std::uint8_t>(runData & 0xFF);
    scratch_[4] = static_cast<std::uint8_t>(runData >> 8);
    const auto hash = static_cast<std::size_t>(
        drawn ^ (std::uint64_t{prefix[0]} | std::uint64_t{prefix[1]} << 8 | std::uint64_t{prefix[2]} << 16) *
                    0x9E3779B97F4A7C15);
    const auto [first, last] = byHash_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      if (blocks_[static_cast<std::size_t>(it->second)] == scratch_) return it->second;
    }
    const auto index = static_cast<std::int32_t>(blocks_.size());
    blocks_.push_back(scratch_);
    byHash_.emplace(hash, index);
    return index;
  }

 private:
  std::vector<ArchiveBytes>& blocks_;
  std::unordered_multimap<std::size_t, std::int32_t> byHash_;
  ArchiveBytes scratch_;
};

}  // namespace

bool planPack(const BaseArchive* base, const PicSource& source, PackPlan& plan) {
  const int baseCount = base != nullptr ? base->index.count : 0;
  const int highest = source.ids.empty() ? 0 : source.ids.back();
  const int count = std::max(baseCount, highest);
  plan.signature = base != nullptr ? base->index.signature : Signature{};
  plan.countGrew = base != nullptr && highest > baseCount;
  plan.appendable = base != nullptr && base->index.whole && !plan.countGrew;
  plan.slots.assign(static_cast<std::size_t>(count), PlannedSlot{});
  NewBlocks newBlocks(plan.newBlocks);
  std::optional<BaseBlocks> blocks;
  if (base != nullptr) blocks.emplace(*base);

  bool good = true;
  auto nextPng = source.ids.begin();
  PicPixels png{};
  for (int id = 1; id <= count; ++id) {
    PlannedSlot& slot = plan.slots[static_cast<std::size_t>(id - 1)];
    if (base != nullptr && static_cast<std::size_t>(id) <= base->index.entries.size()) {
      slot.base = base->index.entries[static_cast<std::size_t>(id - 1)];
    }
    const bool hasPng = nextPng != source.ids.end() && *nextPng == id;
    if (hasPng) ++nextPng;
    const bool loaded = hasPng && source.load(id, png);
    if (hasPng && !loaded) good = false;
    const bool hasBlock = slot.base.offset != 0;
    if (loaded && hasBlock && !source.opaqueGrey && transparencyLost(png, blocks->pixels(slot.base.offset))) {
      source.refuse(id, refusalSaid(packText(PackText::lostTransparency, {std::to_string(id)}),
                                    PackText::opaqueGreyHint));
      good = false;
    }
    if (!good) continue;  // only looking for more bad inputs now

    const BaseBlock* block = hasBlock ? &blocks->at(slot.base.offset) : nullptr;
    const bool whole = hasBlock && block->whole;
    if (whole && (!hasPng || png == blocks->pixels(slot.base.offset))) {
      slot.kind = SlotKind::kept;
      slot.keptBytes = block->bytes;
      slot.drawn = block->digest;
      ++plan.counts.kept;
    } else if (hasPng || hasBlock) {
      // A PNG of its own, or a damaged base block drawn as the converter draws it.
      const PicPixels& pixels = hasPng ? png : blocks->pixels(slot.base.offset);
      slot.kind = hasBlock ? SlotKind::changed : SlotKind::added;
      slot.drawn = pixelDigest(pixels);
      slot.block = newBlocks.add(hasBlock ? block->prefix : BlockPrefix{}, pixels, slot.drawn);
      ++(hasBlock ? plan.counts.changed : plan.counts.added);
    }
  }
  return good;
}

bool transparencyLost(const PicPixels& png, const PicPixels& base) {
  constexpr std::int32_t grey = 0x808080;
  bool baseHasTransparency = false;
  for (std::size_t p = 0; p < png.size(); ++p) {
    if (png[p] == transparentPixel) return false;
    if (base[p] == transparentPixel) {
      if (png[p] != grey) return false;
      baseHasTransparency = true;
    }
  }
  return baseHasTransparency;
}

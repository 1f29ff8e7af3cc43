/*
 * Writes a packed archive in one of two layouts and checks each by reading it back. The appended
 * layout keeps the base's bytes, rewrites its table entries and adds the new blocks after its end.
 * The compact layout writes a fresh head, then each distinct block once. writeCheckedArchive tries
 * the appended layout first when the plan allows it and falls back to the compact one. Each
 * attempt goes through an ArchiveOutput that is started, written, read back, checked by
 * verifyPack, and discarded when it fails.
 */
#include "pack/pack_archive.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "archive/read_index.h"

bool MemoryOutput::start() {
  bytes_.clear();
  size_ = 0;
  return true;
}

bool MemoryOutput::write(const void* data, std::size_t size) {
  const auto* from = static_cast<const std::uint8_t*>(data);
  // Only the first keep_ bytes are held, but size_ counts every byte given, so readBack sees just
  // the held prefix while the full length stays known.
  const std::size_t room = bytes_.size() < keep_ ? keep_ - bytes_.size() : 0;
  bytes_.insert(bytes_.end(), from, from + std::min(size, room));
  size_ += size;
  return true;
}

bool MemoryOutput::readBack(const std::uint8_t*& bytes, std::size_t& held) {
  bytes = bytes_.data();
  held = bytes_.size();
  return true;
}

void MemoryOutput::discard() { start(); }

// New blocks follow one another from the base's size: with base.size 1000 and blocks of 200 and
// 300 bytes, they go at 1000 and 1200. Only each block's start is tested against offsetLimit,
// giving nullopt when one reaches it. Slots without a new block keep the base's entry as it is.
std::optional<Placement> placeAppended(const PackPlan& plan, const BaseArchive& base) {
  std::vector<std::uint32_t> at(plan.newBlocks.size());
  std::uint64_t end = base.size;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (end >= offsetLimit) return std::nullopt;
    at[i] = static_cast<std::uint32_t>(end);
    end += plan.newBlocks[i].size();
  }
  Placement placement;
  placement.entries = base.index.entries;
  for (std::size_t i = 0; i < plan.slots.size(); ++i) {
    const PlannedSlot& slot = plan.slots[i];
    if (slot.block >= 0) placement.entries[i].offset = at[static_cast<std::size_t>(slot.block)];
  }
  return placement;
}

Placement placeCompact(const PackPlan& plan) {
  Placement placement;
  placement.entries.resize(plan.slots.size());
  std::uint64_t end = tableEnd(plan.slots.size());
  std::unordered_map<std::uint32_t, std::uint32_t> keptAt;  // base offset -> offset here
  std::vector<std::uint32_t> blockAt(plan.newBlocks.size(), 0);
  for (std::size_t i = 0; i < plan.slots.size(); ++i) {
    const PlannedSlot& slot = plan.slots[i];
    TableEntry& entry = placement.entries[i];
    entry.b3 = slot.base.b3;
    if (slot.kind == SlotKind::empty) continue;
    const bool kept = slot.kind == SlotKind::kept;
    // Slots naming the same kept base offset, or the same new block, share one copy; 0 marks one
    // not yet placed. Two kept slots at base offset 500 of 80 bytes give one piece, and both
    // entries get its offset.
    std::uint32_t& offset = kept ? keptAt[slot.base.offset] : blockAt[static_cast<std::size_t>(slot.block)];
    if (offset == 0) {
      if (end >= offsetLimit) {
        // A 1-based slot number; the placement returned is only partly filled, and
        // writeCheckedArchive uses only misfit from it.
        placement.misfit = static_cast<int>(i) + 1;
        return placement;
      }
      offset = static_cast<std::uint32_t>(end);
      Placement::Piece piece;
      if (kept) {
        piece.baseOffset = slot.base.offset;
        piece.length = slot.keptBytes;
      } else {
        piece.block = slot.block;
        piece.length =
            static_cast<std::uint32_t>(plan.newBlocks[static_cast<std::size_t>(slot.block)].size());
      }
      // Pieces are pushed in the order their offsets were given, which is the order writeCompact
      // must write them in for the offsets to hold.
      placement.pieces.push_back(piece);
      end += piece.length;
    }
    entry.offset = offset;
  }
  return placement;
}

bool writeAppended(const PackPlan& plan, const Placement& placement, BaseArchive& base, const Sink& write) {
  // The table lies in the bytes held in memory: the base is whole up to its end.
  const std::size_t headEnd = tableEnd(plan.slots.size());
  // Needs base.bytes to hold at least tableEnd bytes; the entries are rewritten in this copy with
  // 1-based slot numbers, and the base's own bytes are left unchanged.
  ArchiveBytes head(base.bytes.begin(), base.bytes.begin() + static_cast<long>(headEnd));
  for (std::size_t i = 0; i < placement.entries.size(); ++i) {
    putTableEntry(head, static_cast<int>(i) + 1, placement.entries[i]);
  }
  if (!write(head.data(), head.size()) || !write(base.bytes.data() + headEnd, base.bytes.size() - headEnd)) {
    return false;
  }
  // Whatever lies past the bytes held in memory (no block reaches there),
  // copied as it is.
  std::uint64_t copied = base.bytes.size();
  // If the tail copied is shorter or longer than base.size, the new blocks would not land at the
  // offsets placeAppended gave them, so the attempt fails.
  if (copied < base.size) {
    if (seekTo(base.file, static_cast<long>(copied)) != ReadStatus::ok) return false;
    std::vector<char> chunk(std::size_t{1} << 16);
    std::size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), base.file)) > 0) {
      if (!write(chunk.data(), got)) return false;
      copied += got;
    }
    // The new blocks' offsets were computed from the base's size.
    if (std::ferror(base.file) || copied != base.size) return false;
  }
  // The new blocks go last, in index order, matching the offsets computed from base.size.
  return std::all_of(plan.newBlocks.begin(), plan.newBlocks.end(),
                     [&write](const ArchiveBytes& block) { return write(block.data(), block.size()); });
}

bool writeCompact(const PackPlan& plan, const Placement& placement, const BaseArchive* base,
                  const Sink& write) {
  ArchiveBytes head;
  appendArchiveHead(head, plan.signature, placement.entries);
  if (!write(head.data(), head.size())) return false;
  for (const Placement::Piece& piece : placement.pieces) {
    if (piece.block >= 0) {
      const ArchiveBytes& block = plan.newBlocks[static_cast<std::size_t>(piece.block)];
      if (!write(block.data(), block.size())) return false;
      continue;
    }
    // A kept block was read whole, so its bytes are all held in memory.
    if (base == nullptr || std::size_t{piece.baseOffset} + piece.length > base->bytes.size() ||
        !write(base->bytes.data() + piece.baseOffset, piece.length)) {
      // Fails when the kept piece is not inside the held bytes of the base, or when there is no
      // base.
      return false;
    }
  }
  return true;
}

bool verifyPack(const std::uint8_t* bytes, std::size_t held, const PackPlan& plan) {
  MemorySource source{bytes, held};
  std::array<std::uint8_t, archiveHeaderSize> header{};
  if (source.read(header.data(), header.size()) != ReadStatus::ok ||
      !std::equal(plan.signature.begin(), plan.signature.end(), header.begin()) ||
      static_cast<std::size_t>(le16(&header[4])) != plan.slots.size()) {
    return false;
  }
  std::vector<std::uint32_t> offsets(plan.slots.size());
  for (std::uint32_t& offset : offsets) {
    std::array<std::uint8_t, 4> entry{};
    if (source.read(entry.data(), entry.size()) != ReadStatus::ok) return false;
    // Each table entry takes 4 bytes right after the header; only its low three bytes form the
    // offset, and the fourth is not checked here.
    offset = static_cast<std::uint32_t>(entry[0] | entry[1] << 8 | entry[2] << 16);
  }
  // What each block draws, decoded once however many slots share it; none
  // for a block that does not decode whole.
  std::unordered_map<std::uint32_t, std::optional<std::uint64_t>> drawnAt;
  for (std::size_t i = 0; i < plan.slots.size(); ++i) {
    const PlannedSlot& slot = plan.slots[i];
    // A slot must have a nonzero offset exactly when the plan does not mark it empty.
    if ((offsets[i] != 0) != (slot.kind != SlotKind::empty)) return false;
    if (offsets[i] == 0) continue;
    const auto [known, fresh] = drawnAt.try_emplace(offsets[i]);
    if (fresh) {
      PicEntry entry(static_cast<std::int32_t>(i) + 1);
      entry.offset = static_cast<std::int32_t>(offsets[i]);
      DrawnDigest digest;
      const auto add = [&digest](int p, const PicColour& colour) {
        digest.add(p, colour.red << 16 | colour.green << 8 | colour.blue);
      };
      if (readPicHeader(entry, source) == ReadStatus::ok &&
          walkRuns(entry, source, add).status == ReadStatus::ok) {
        known->second = digest.value();
      }
    }
    // A block that did not decode whole matches only a slot whose expected digest is also empty.
    if (known->second != slot.drawn) return false;
  }
  return true;
}

namespace {

// Writes one attempt in `placement`; true when it reads back as planned.
// `written` is false when the output itself failed.
bool writeAndCheck(const PackPlan& plan, BaseArchive* base, const Placement& placement, bool appended,
                   ArchiveOutput& output, bool& written) {
  written = false;
  if (!output.start()) return false;
  const Sink sink = [&output](const void* data, std::size_t size) { return output.write(data, size); };
  written =
      appended ? writeAppended(plan, placement, *base, sink) : writeCompact(plan, placement, base, sink);
  const std::uint8_t* bytes = nullptr;
  std::size_t held = 0;
  // A failed read-back counts as a failure of the output, not of the check.
  written = written && output.readBack(bytes, held);
  return written && verifyPack(bytes, held, plan);
}

// What went wrong with an attempt the output did not refuse: the output
// took every byte given it, so what failed is the base's tail, read as it is
// copied (cut short, or unreadable, since it was opened).
std::string attemptFailure(const ArchiveOutput& output) {
  return output.failure().empty() ? packText(PackText::cannotWrite, {packText(PackText::baseCutShort)})
                                  : output.failure();
}

}  // namespace

bool writeCheckedArchive(const PackPlan& plan, BaseArchive* base, bool compact, ArchiveOutput& output,
                         CompactReason& reason, std::string& error) {
  reason = CompactReason::none;
  bool written = false;
  // The appended attempt dereferences base, so an appendable plan needs one.
  if (plan.appendable && !compact) {
    if (const std::optional<Placement> appended = placeAppended(plan, *base)) {
      if (writeAndCheck(plan, base, *appended, true, output, written)) return true;
      // If the output itself failed, stop with its failure. If the attempt was written but did not
      // verify, discard it and fall back to the compact layout, recording keptBlockReads.
      if (!written) error = attemptFailure(output);
      output.discard();
      if (!written) return false;
      reason = CompactReason::keptBlockReads;
    } else {
      reason = CompactReason::pastOffsets;
    }
  } else if (base != nullptr && !compact) {
    // The reason only records why a base was not appended to when compact was not asked for.
    reason = plan.countGrew ? CompactReason::countGrew : CompactReason::baseCut;
  }
  const Placement placement = placeCompact(plan);
  if (placement.misfit != 0) {
    error = packText(PackText::doesNotFit, {std::to_string(placement.misfit)});
    return false;
  }
  if (writeAndCheck(plan, base, placement, false, output, written)) return true;
  // Bytes that were written but do not verify give readsBackWrong; otherwise the error comes from
  // the output or from the base's tail.
  error = written ? packText(PackText::readsBackWrong) : attemptFailure(output);
  output.discard();
  return false;
}

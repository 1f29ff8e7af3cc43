/*
 * Holds the state shared by the exports and the helpers over it: slot fields addressed by id, a
 * slot range grown to cover replacements, and replacements turned into run-encoded blocks. Drawing
 * always decodes anew, from the opened archive's bytes or from an accepted replacement's block.
 * editPic first checks whether the PNG only repeats the opened pic, then either drops the
 * replacement or stores and takes it, adding any refusal to the notes.
 */
#include "web/page_session.h"

#include <algorithm>

#include "archive/read_index.h"
#include "convert/encode_runs.h"
#include "pack/pack_messages.h"
#include "pack/pack_plan.h"
#include "pack/png_import.h"

Session session;
ArchiveBytes result;
std::string notes;

// Each slot's fields are contiguous: id 3, slotRuns (4) is entry 3 × 5 + 4 = 19. There is no
// bounds check, so the id must be a slot.
std::int32_t& field(int id, PageSlotField which) {
  return session.slots[static_cast<std::size_t>(id) * pageSlotFields + static_cast<std::size_t>(which)];
}

bool isSlot(int id) { return id >= 1 && id < static_cast<int>(session.picOf.size()); }

void fitSlots() {
  int highest = session.base.index.count;
  // The map is ordered, so rbegin holds the highest id: count 10 with a replacement for 40 gives
  // 41 slots.
  if (!session.replacements.empty()) highest = std::max(highest, session.replacements.rbegin()->first);
  const auto slots = static_cast<std::size_t>(highest) + 1;
  session.picOf.resize(slots, -1);
  session.slots.resize(slots * pageSlotFields, 0);
}

void takeReplacement(int id, Replacement& replacement) {
  PicPixels pixels{};
  std::string error;
  // Both are cleared so that taking it again starts fresh.
  replacement.block.clear();
  replacement.refusal.clear();
  PicPixels opened{};
  const bool imported =
      importPngBytes(replacement.png.data(), replacement.png.size(), session.alphaCutoff, pixels, error);
  // As vorna-pack refuses it when it packs: the grey of lost transparency.
  if (imported && !session.opaqueGrey && isListed(id) && (drawOpened(id, opened), true) &&
      transparencyLost(pixels, opened)) {
    replacement.refusal = packErrorLine(
        replacement.name,
        refusalSaid(packText(PackText::lostTransparency, {std::to_string(id)}), PackText::opaqueGreyHint));
  } else if (imported) {
    // The header is written with size 0, then bytes 3 and 4 get the run data's length, low byte
    // first: 300 bytes become 0x2C, 0x01.
    appendBlockHeader(replacement.block, BlockPrefix{}, 0);
    encodePicRuns(pixels, replacement.block);
    const std::size_t runData = replacement.block.size() - blockHeaderSize;
    replacement.block[3] = static_cast<std::uint8_t>(runData & 0xFF);
    replacement.block[4] = static_cast<std::uint8_t>(runData >> 8);
  } else {
    replacement.refusal = packErrorLine(replacement.name, error);
  }
  // slotReplaced is set even when refused; only ids within the slots get flags.
  if (isSlot(id)) {
    std::int32_t& flags = field(id, slotFlags);
    flags |= slotReplaced;
    flags = replacement.refusal.empty() ? flags & ~slotRefused : flags | slotRefused;
  }
}

bool isListed(int id) { return isSlot(id) && session.picOf[static_cast<std::size_t>(id)] >= 0; }

bool drawOpened(int id, PicPixels& pixels) {
  pixels.fill(transparentPixel);
  if (!isListed(id)) return false;
  // A copy, since readPicHeader fills in the entry it is given.
  PicEntry entry = session.pics[static_cast<std::size_t>(session.picOf[static_cast<std::size_t>(id)])];
  const ArchiveBytes& bytes = session.base.bytes;
  MemorySource source{bytes.data(), bytes.size()};
  return readPicHeader(entry, source) == ReadStatus::ok &&
         drawRuns(entry, source, pixels).status == ReadStatus::ok;
}

void drawSlot(int id, PicPixels& pixels) {
  const auto replaced = session.replacements.find(id);
  // A refused replacement shows the opened archive's block instead.
  if (replaced == session.replacements.end() || !replaced->second.refusal.empty()) {
    drawOpened(id, pixels);
    return;
  }
  pixels.fill(transparentPixel);
  const ArchiveBytes& block = replaced->second.block;
  MemorySource source{block.data(), block.size()};
  PicEntry entry(id);
  if (readPicHeader(entry, source) == ReadStatus::ok) drawRuns(entry, source, pixels);
}

bool drawsTheOpenedPic(int id, const ArchiveBytes& png) {
  PicPixels drawn{};
  PicPixels opened{};
  std::string error;
  // Imported at exact alpha, so only a PNG that matches at any cutoff counts; an unlisted id is
  // false before anything is imported.
  return isListed(id) && importPngBytes(png.data(), png.size(), exactAlpha, drawn, error) &&
         drawOpened(id, opened) && drawn == opened;
}

Edit editPic(int id, const std::string& name, ArchiveBytes png) {
  const bool unchanged = drawsTheOpenedPic(id, png);
  return applyEdit(id, name, std::move(png), unchanged);
}

Edit applyEdit(int id, const std::string& name, ArchiveBytes png, bool unchanged) {
  if (unchanged) {
    session.replacements.erase(id);
    field(id, slotFlags) &= ~(slotReplaced | slotRefused);
    fitSlots();
    return Edit::unchanged;
  }
  // Creates or reuses the entry; fitSlots runs before takeReplacement so that a new id already has
  // slot fields for its flags.
  Replacement& replacement = session.replacements[id];
  replacement.name = name;
  replacement.png = std::move(png);
  fitSlots();
  takeReplacement(id, replacement);
  notes += replacement.refusal;
  return replacement.refusal.empty() ? Edit::replaced : Edit::refused;
}

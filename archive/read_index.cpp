/*
 * Reads the archive's header and offset table in one forward pass, turning each non-empty slot
 * into a PicEntry, and wraps a FILE in a StreamSource for the block header read.
 */
#include "archive/read_index.h"

#include <array>

IndexResult readIndex(std::FILE* archive, PicList& pics) {
  IndexResult result;
  std::array<std::uint8_t, 6> header{};  // signature, then the pic count
  result.cut = readBytes(archive, header.data(), header.size());
  if (result.cut != ReadStatus::ok) {
    result.status = IndexStatus::cutInHeader;
    return result;
  }
  result.count = le16(&header[4]);

  // Adds to what `pics` already holds, since entries are appended; empty slots leave part of the
  // reserve unused.
  pics.reserve(pics.size() + static_cast<std::size_t>(result.count));
  for (int id = 1; id <= result.count; ++id) {
    std::array<std::uint8_t, 4> slot{};
    result.cut = readBytes(archive, slot.data(), slot.size());
    if (result.cut != ReadStatus::ok) {
      result.status = IndexStatus::cutInTable;
      result.cutAt = id;
      return result;
    }
    PicEntry entry(id);
    entry.offset = slot[0] | slot[1] << 8 | slot[2] << 16;  // slot[3] is ignored
    // Skipping a zero offset still uses up the id, so ids stay table positions.
    if (entry.offset != 0) pics.push_back(entry);
  }
  return result;
}

ReadStatus readPicHeader(PicEntry& entry, std::FILE* archive) {
  StreamSource source{archive};
  return readPicHeader(entry, source);
}

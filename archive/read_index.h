#pragma once

// The index pass and the block header read. Both only read: what they find
// (a count, where the archive was cut) is returned for the caller to say.

#include <cstdio>

#include "archive/archive_stream.h"
#include "archive/pic_entry.h"

enum class IndexStatus {
  whole,        // header and every table entry read
  cutInHeader,  // nothing listed, no count read
  cutInTable,   // the entries before the cut are listed
};

// What readIndex found.
struct IndexResult {
  IndexStatus status = IndexStatus::whole;
  ReadStatus cut = ReadStatus::ok;  // end or error: why the read stopped short
  int count = 0;                    // the table's pic count, once the header is read
  int cutAt = 0;                    // cutInTable: the first entry not read whole
};

// Reads the header and the offset table of an archive positioned at offset 0
// and appends one entry per non-empty slot to `pics`, in id order.
IndexResult readIndex(std::FILE* archive, PicList& pics);

// Seeks to the entry's block and reads its 5-byte header, setting `size`. A
// header cut short keeps the bytes read before the cut (the rest zero) and
// leaves `size` at 0, so the pic decodes as an empty one. `source` is a
// StreamSource or a MemorySource.
template <typename Source>
ReadStatus readPicHeader(PicEntry& entry, Source& source) {
  entry.header.fill(0);
  entry.size = 0;
  ReadStatus status = source.seek(static_cast<std::uint32_t>(entry.offset));
  if (status == ReadStatus::ok) status = source.read(entry.header.data(), entry.header.size());
  if (status == ReadStatus::ok) entry.size = le16(&entry.header[3]);
  return status;
}
ReadStatus readPicHeader(PicEntry& entry, std::FILE* archive);

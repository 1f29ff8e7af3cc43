#pragma once

// vorna-unpack's run over an open archive, without the files: the index pass,
// then every listed pic in id order, its block header read and the pic handed
// to a converter. vorna-unpack's converter writes N.png; the web page's keeps
// what it needs to show the pic. Both say the same lines in the same order.

#include <cstdio>
#include <optional>

#include "app/unpack_messages.h"
#include "archive/pic_entry.h"
#include "archive/read_index.h"
#include "convert/walk_runs.h"

// The index pass and the conversion pass. `convert(entry, runs)` is called
// for each listed pic, in id order, just after its block header is read (the
// archive then stands at its run data): it returns whether N.png was written
// and sets `runs` when it decoded them. `indexed(index)` is called once the
// index's lines are said, and `said(entry, runs)` once a pic's are, so that a
// front end that keeps the lines can tell whose they are. Returns the exit
// status: 0 when every listed pic was written from a whole archive, else 2.
template <typename Convert, typename Indexed, typename Said>
int unpackArchive(std::FILE* archive, PicList& pics, Convert&& convert, Indexed&& indexed, Said&& said) {
  const IndexResult index = readIndex(archive, pics);
  sayIndex(index);
  indexed(index);
  bool clean = index.status == IndexStatus::whole;
  // In id order, whatever order the blocks have in the file.
  for (PicEntry& entry : pics) {
    const ReadStatus header = readPicHeader(entry, archive);
    if (header != ReadStatus::ok) sayPicCut(header, entry.id);
    std::optional<RunsOutcome> runs;
    const bool written = convert(entry, runs);
    sayPic(entry.id, written, runs);
    said(entry, runs);
    clean = clean && header == ReadStatus::ok && written && (!runs || runs->status == ReadStatus::ok);
  }
  return clean ? 0 : 2;
}

template <typename Convert>
int unpackArchive(std::FILE* archive, PicList& pics, Convert&& convert) {
  return unpackArchive(
      archive, pics, convert, [](const IndexResult&) {},
      [](const PicEntry&, const std::optional<RunsOutcome>&) {});
}

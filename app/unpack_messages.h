#pragma once

// Every line vorna-unpack says, in one table (unpack_messages.cpp), and the
// functions that turn what the readers and the decoder found into those
// lines. The lines go to standard output, or, where a front end has set a
// sink of its own (the web page keeps an archive's lines to show them), to
// that sink, in the same words and order.

#include <optional>

#include "archive/archive_stream.h"
#include "archive/read_index.h"
#include "convert/walk_runs.h"

enum class UnpackLine {
  cannotOpen,    // the archive cannot be opened
  picCount,      // the table's count (one number)
  endsInHeader,  // the file is shorter than its header
  endsInTable,   // the table is cut at a pic (its id)
  cursorPast,    // a run's t took the cursor past the last pixel (the cursor, the id)
  endsInPic,     // the archive ends in a pic's block header or runs (its id)
  cannotRead,    // a read error in any of the places above
  picDone,       // N.png written (the id)
  cannotWrite,   // N.png could not be written (the id)
};

// The line's printf format: its fixed words and at most two %i.
const char* unpackLineFormat(UnpackLine line);

// Says one line with its numbers.
void say(UnpackLine line, int first = 0, int second = 0);

// What the index pass found: the count, then the cut, if any.
void sayIndex(const IndexResult& index);

// A read of pic `id` cut short: by the end of the file or by an error.
void sayPicCut(ReadStatus status, int id);

// What the decoder found in pic `id`'s runs: the warning, then a cut.
void sayPicRuns(const RunsOutcome& runs, int id);

// What was done with pic `id`: its runs' lines when they were decoded, then
// whether N.png was written.
void sayPic(int id, bool written, const std::optional<RunsOutcome>& runs);

// Where said lines go from now on: `sink` gets each line's text with
// `context`; a null sink is standard output again.
using LineSink = void (*)(const char* text, void* context);
void setLineSink(LineSink sink, void* context);

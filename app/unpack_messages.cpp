#include "app/unpack_messages.h"

#include <array>
#include <cstdio>

namespace {

// Indexed by UnpackLine. The misspelt "warining" stays: scripts match it.
constexpr std::array<const char*, 9> formats = {
    "Unable to open vorna.spr!\n",         "Number of pics: %i\n",
    "vorna.spr ends inside its header!\n", "vorna.spr ends inside the offset table at pic %i!\n",
    "warining: i is %i in %i\n",           "vorna.spr ends inside pic %i!\n",
    "Unable to read vorna.spr!\n",         "Pics done: %i\n",
    "Unable to write %i.png!\n",
};

LineSink currentSink = nullptr;
void* currentContext = nullptr;

// A short read is said as a read error, or as the end of the file there.
void sayShortRead(ReadStatus status, UnpackLine atEnd, int id) {
  say(status == ReadStatus::error ? UnpackLine::cannotRead : atEnd, id);
}

}  // namespace

const char* unpackLineFormat(UnpackLine line) { return formats.at(static_cast<std::size_t>(line)); }

void say(UnpackLine line, int first, int second) {
  // Every format takes at most two numbers; the rest are passed unused.
  const char* format = unpackLineFormat(line);
  if (currentSink == nullptr) {
    std::printf(format, first, second);
    return;
  }
  // Every line is short: fixed words and at most two numbers.
  std::array<char, 128> text{};
  std::snprintf(text.data(), text.size(), format, first, second);
  currentSink(text.data(), currentContext);
}

void sayIndex(const IndexResult& index) {
  if (index.status == IndexStatus::cutInHeader) {
    sayShortRead(index.cut, UnpackLine::endsInHeader, 0);
    return;
  }
  say(UnpackLine::picCount, index.count);
  if (index.status == IndexStatus::cutInTable) sayShortRead(index.cut, UnpackLine::endsInTable, index.cutAt);
}

void sayPicCut(ReadStatus status, int id) { sayShortRead(status, UnpackLine::endsInPic, id); }

void sayPicRuns(const RunsOutcome& runs, int id) {
  if (runs.warningAt >= 0) say(UnpackLine::cursorPast, runs.warningAt, id);
  if (runs.status != ReadStatus::ok) sayPicCut(runs.status, id);
}

void sayPic(int id, bool written, const std::optional<RunsOutcome>& runs) {
  if (runs) sayPicRuns(*runs, id);
  say(written ? UnpackLine::picDone : UnpackLine::cannotWrite, id);
}

void setLineSink(LineSink sink, void* context) {
  currentSink = sink;
  currentContext = context;
}

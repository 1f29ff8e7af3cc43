/*
 * Exports the functions the page calls, over one archive at a time kept in the shared session.
 * pageOpen reads the whole file into memory, then runs the unpack passes with a line sink that
 * appends every line to session.text, recording in each pic's slot fields the range of lines said
 * of it. Block lookups, drawing and PNGs then work from those held bytes and from the
 * replacements, which are taken again whenever the alpha cutoff or the opaque-grey choice changes.
 * Saving is a plan, kept in `planned`, then a write that uses that plan up and puts the archive in
 * result.
 */
#include "web/page_core.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/unpack_messages.h"
#include "app/unpack_pass.h"
#include "archive/archive_layout.h"
#include "archive/archive_stream.h"
#include "archive/pic_names.h"
#include "convert/encode_runs.h"
#include "convert/pic_png.h"
#include "convert/walk_runs.h"
#include "pack/pack_archive.h"
#include "pack/pack_messages.h"
#include "pack/pack_plan.h"
#include "pack/pic_files.h"
#include "pack/png_import.h"
#include "pack/report.h"
#include "web/page_session.h"

namespace {

// The name vorna-pack is run with in the page's stead: its default output.
constexpr const char* archiveName = "vorna.spr";

// What vorna-pack says of a command line with that cutoff, the usage aside.
std::string usageLine() { return packUsageLine(session.cutoffError); }

// Line sink for the unpack run: each line is appended as said and counted, so session.lines is
// always the number of the next line to come.
void keepLine(const char* text, void* /*context*/) {
  session.text += text;
  ++session.lines;
}

// The plan of a save, made by one call and written by the next, so that
// neither holds the page up for long.
std::unique_ptr<PackPlan> planned;

}  // namespace

extern "C" {

// Closing first means no plan, zip, sheet or replacement of the previous archive outlives it.
int pageOpen(const char* path) {
  pageClose();
  // The hints in the programs' lines name the page's fields, not options.
  setSpeaker(Speaker::page);
  std::FILE* archive = openArchive(path);
  if (archive == nullptr) return -1;
  ArchiveBytes bytes;
  // The size comes from seeking to the end; a failed seek or an ftell of -1 counts as unreadable.
  bool read = std::fseek(archive, 0, SEEK_END) == 0;
  const long size = read ? std::ftell(archive) : -1;
  read = size >= 0 && std::fseek(archive, 0, SEEK_SET) == 0;
  if (read) {
    bytes.resize(static_cast<std::size_t>(size));
    // The stream is rewound again after the read because unpackArchive reads the same file from
    // its start.
    read = std::fread(bytes.data(), 1, bytes.size(), archive) == bytes.size() &&
           std::fseek(archive, 0, SEEK_SET) == 0;
  }
  if (!read) {
    std::fclose(archive);
    return -1;
  }
  takeBase(std::move(bytes), session.base);
  const std::size_t count = static_cast<std::size_t>(session.base.index.count);
  // Sized count + 1 so that ids index directly and slot 0 stays unused; -1 marks an id with no
  // listed pic.
  session.picOf.assign(count + 1, -1);
  session.slots.assign((count + 1) * std::size_t{pageSlotFields}, 0);

  // Lines said once the index is read are the index pass's; those said from
  // then to the end of a pic's are that pic's.
  int lastEnd = 0;
  // The index pass's lines end here, and the first pic's range starts here.
  const auto indexed = [&lastEnd](const IndexResult& /*index*/) {
    lastEnd = session.headLines = session.lines;
  };
  // vorna-unpack's converter, less the file: the runs are decoded from the
  // bytes in memory, which answer as the stream does, and nothing is kept
  // of the pixels.
  const auto convert = [](PicEntry& entry, std::optional<RunsOutcome>& runs) {
    const ArchiveBytes& held = session.base.bytes;
    // Starts past the block header at the entry's offset, so walkRuns reads the runs straight from
    // the held bytes.
    MemorySource source{held.data(), held.size(), static_cast<std::size_t>(entry.offset) + blockHeaderSize};
    // The colour callback does nothing: only the run count is kept.
    runs = walkRuns(entry, source, [](int /*p*/, const PicColour& /*colour*/) {});
    return true;
  };
  const auto said = [&lastEnd](const PicEntry& entry, const std::optional<RunsOutcome>& runs) {
    const int id = entry.id;
    field(id, slotFirstLine) = lastEnd;
    field(id, slotDoneLine) = session.lines - 1;  // the last line said: "Pics done"
    field(id, slotRuns) = runs ? runs->runs : 0;
    field(id, slotEndLine) = lastEnd = session.lines;
    field(id, slotFlags) =
        slotListed | (field(id, slotDoneLine) > field(id, slotFirstLine) ? slotHasMessages : 0);
  };
  // The sink is removed afterwards so later calls' lines never join session.text.
  setLineSink(keepLine, nullptr);
  const int status = unpackArchive(archive, session.pics, convert, indexed, said);
  session.status = status;
  setLineSink(nullptr, nullptr);
  std::fclose(archive);
  // picOf is filled from the final list, mapping each pic's id to its index in session.pics.
  for (std::size_t i = 0; i < session.pics.size(); ++i) {
    session.picOf[static_cast<std::size_t>(session.pics[i].id)] = static_cast<std::int32_t>(i);
  }
  return status;
}

// The export, zip and sheet are given up before the session is reset, then the result and notes
// are emptied.
void pageClose() {
  setSpeaker(Speaker::programs);
  pageExportCancel();
  pageZipClose();
  pageSheetClose();
  planned.reset();
  session = Session{};
  pageDropResult();
  notes = std::string();
}

// One less than picOf's size because of the unused slot 0; 0 before any archive is opened.
int pageCount() { return session.picOf.empty() ? 0 : static_cast<int>(session.picOf.size()) - 1; }
const std::int32_t* pageSlots() { return session.slots.data(); }
const char* pageLines() { return session.text.c_str(); }
int pageLineCount() { return session.lines; }
int pageHeadLines() { return session.headLines; }

// False for ids out of range or without a listed pic; the whole header is copied, so the caller's
// buffer must hold it.
bool pageBlock(int id, std::int32_t* offset, std::int32_t* size, std::uint8_t* header) {
  if (!isSlot(id) || session.picOf[static_cast<std::size_t>(id)] < 0) return false;
  const PicEntry& entry = session.pics[static_cast<std::size_t>(session.picOf[static_cast<std::size_t>(id)])];
  *offset = entry.offset;
  *size = entry.size;
  std::copy(entry.header.begin(), entry.header.end(), header);
  return true;
}

void pageDraw(const std::int32_t* ids, int count, int columns, std::uint8_t* rgba) {
  // Bytes per atlas row: columns tiles of picSide pixels, 4 bytes each; 4 columns of 32 pixels
  // make 512.
  const std::size_t stride = static_cast<std::size_t>(columns) * picSide * 4;
  PicPixels pixels{};
  for (int i = 0; i < count; ++i) {
    drawSlot(ids[i], pixels);
    // Tile i sits at row i / columns and column i % columns: with 4 columns, tile 5 is row 1,
    // column 1.
    std::uint8_t* corner = rgba + static_cast<std::size_t>(i / columns) * picSide * stride +
                           static_cast<std::size_t>(i % columns) * picSide * 4;
    // Inclusive bound: every pixel up to lastPixel, row p / picSide and column p % picSide within
    // the tile.
    for (int p = 0; p <= lastPixel; ++p) {
      std::uint8_t* out =
          corner + static_cast<std::size_t>(p / picSide) * stride + static_cast<std::size_t>(p % picSide) * 4;
      const std::int32_t pixel = pixels[static_cast<std::size_t>(p)];
      const bool opaque = pixel != transparentPixel;
      // A pixel is 0xRRGGBB, so red is bits 16 to 23; transparent pixels come out as all four
      // bytes 0.
      out[0] = opaque ? static_cast<std::uint8_t>(pixel >> 16 & 0xFF) : 0;
      out[1] = opaque ? static_cast<std::uint8_t>(pixel >> 8 & 0xFF) : 0;
      out[2] = opaque ? static_cast<std::uint8_t>(pixel & 0xFF) : 0;
      out[3] = opaque ? 255 : 0;
    }
  }
}

void pagePixels(int id, std::int32_t* pixels) {
  PicPixels drawn{};
  drawSlot(id, drawn);
  std::copy(drawn.begin(), drawn.end(), pixels);
}

bool pagePng(int id) {
  PicPixels pixels{};
  drawSlot(id, pixels);
  result = encodePicPng(pixels);
  // An empty encoding means it failed.
  return !result.empty();
}

bool pageSortNames(const char* names, int count, std::int32_t* ids) {
  notes.clear();
  std::map<int, std::string> taken;
  const Report report = [](const std::string& file, const std::string& what) {
    notes += packErrorLine(file, what);
  };
  bool good = true;
  const char* name = names;
  // Names lie back to back, each after the previous one's NUL; the loop goes on after a refusal so
  // every line reaches the notes.
  for (int i = 0; i < count; ++i) {
    const std::string text(name);
    name += text.size() + 1;
    const std::size_t before = taken.size();
    if (!takePicName(text, taken, report)) good = false;
    // A name gets its id only when it added an entry to taken; otherwise 0.
    ids[i] = taken.size() > before ? classifyName(text).id : 0;
  }
  return good;
}

bool pageNamedPng(const char* name) { return classifyName(name).kind != NameKind::other; }

bool pageStartsAsPng(const std::uint8_t* data, std::size_t size) { return startsAsPng(data, size); }

int pageReplace(int id, const char* name, const std::uint8_t* data, std::size_t size) {
  notes.clear();
  // Out-of-range ids are refused without keeping anything, unlike refusals made by editPic, which
  // keep the PNG.
  if (id < 1 || id > mostPics) return static_cast<int>(Edit::refused);
  return static_cast<int>(editPic(id, name, ArchiveBytes(data, data + size)));
}

// Erasing an absent id does nothing; fitSlots shrinks the slots again when the undone id was the
// highest beyond the table's count.
void pageUndo(int id) {
  session.replacements.erase(id);
  if (isSlot(id)) field(id, slotFlags) &= ~(slotReplaced | slotRefused);
  fitSlots();
}

const char* pageReplacementName(int id) {
  const auto found = session.replacements.find(id);
  return found == session.replacements.end() ? "" : found->second.name.c_str();
}

const char* pageRefusal(int id) {
  const auto found = session.replacements.find(id);
  return found == session.replacements.end() ? "" : found->second.refusal.c_str();
}

namespace {

// Takes every replacement again (the options that decide have changed): the
// number refused, their lines in the notes.
int takeAgain() {
  // Replacements are visited in ascending id order, so the refusal lines in the notes follow that
  // order.
  int refused = 0;
  for (auto& [id, replacement] : session.replacements) {
    takeReplacement(id, replacement);
    notes += replacement.refusal;
    if (!replacement.refusal.empty()) ++refused;
  }
  return refused;
}

}  // namespace

int pageSetAlphaCutoff(const char* text) {
  notes.clear();
  session.cutoffError.clear();
  // Reset first so that empty text means no cutoff; reset again on failure since parsing may have
  // written a value.
  session.alphaCutoff = exactAlpha;
  if (*text != '\0' && !parseAlphaCutoff(text, session.alphaCutoff, session.cutoffError)) {
    session.alphaCutoff = exactAlpha;
    notes = usageLine();
  }
  const int refused = takeAgain();
  // -1 even though the replacements were taken again at exact alpha; cutoffError stays set, and
  // pageSavePlan refuses while it is.
  return session.cutoffError.empty() ? refused : -1;
}

int pageSetOpaqueGrey(bool meant) {
  notes.clear();
  session.opaqueGrey = meant;
  return takeAgain();
}

bool pageSave(bool compact) { return pageSavePlan() && pageSaveWrite(compact); }

bool pageSavePlan() {
  notes.clear();
  // The old result and plan are dropped first, so a failed plan leaves nothing for pageSaveWrite
  // to write.
  pageDropResult();
  planned.reset();
  // As vorna-pack refuses such a command line, and writes nothing.
  if (!session.cutoffError.empty()) {
    notes = usageLine();
    return false;
  }
  const Report report = [](const std::string& file, const std::string& what) {
    notes += packErrorLine(file, what);
  };
  PicSource source;
  for (const auto& entry : session.replacements) source.ids.push_back(entry.first);
  // Read again, as vorna-pack reads each PNG when it packs.
  source.load = [&report](int id, PicPixels& pixels) {
    const Replacement& replacement = session.replacements.find(id)->second;
    std::string error;
    if (importPngBytes(replacement.png.data(), replacement.png.size(), session.alphaCutoff, pixels, error)) {
      return true;
    }
    report(replacement.name, error);
    return false;
  };
  source.refuse = [&report](int id, const std::string& what) {
    report(session.replacements.find(id)->second.name, what);
  };
  source.opaqueGrey = session.opaqueGrey;
  planned = std::make_unique<PackPlan>();
  // The plan is kept only when planPack succeeds.
  if (!planPack(&session.base, source, *planned)) {
    planned.reset();
    return false;
  }
  return true;
}

bool pageSaveWrite(bool compact) {
  if (!planned) return false;
  // Moving the plan out uses it once: a second write without a new plan returns false.
  const std::unique_ptr<PackPlan> made = std::move(planned);
  const PackPlan& plan = *made;
  const Report report = [](const std::string& file, const std::string& what) {
    notes += packErrorLine(file, what);
  };
  MemoryOutput output;
  // Room for the whole archive at once: grown step by step, it would need
  // twice its size while it moves.
  std::size_t expected = tableEnd(plan.slots.size()) + static_cast<std::size_t>(session.base.size);
  for (const ArchiveBytes& block : plan.newBlocks) expected += block.size();
  output.bytes().reserve(expected);
  CompactReason reason = CompactReason::none;
  std::string error;
  // On failure the notes get the error under the archive's name, and result stays as pageSavePlan
  // left it: empty.
  if (!writeCheckedArchive(plan, &session.base, compact, output, reason, error)) {
    report(archiveName, error);
    return false;
  }
  notes = packSummary(archiveName, plan.counts, reason, /*dryRun=*/false);
  // The bytes are moved, not copied, into result.
  result = std::move(output.bytes());
  return true;
}

std::size_t pageMemoryInUse() {
#ifdef __GLIBC__
  // uordblks counts the bytes allocated and in use; glibc's mallinfo2 gives it as a size_t,
  // mallinfo elsewhere as an int.
  return mallinfo2().uordblks;
#else
  return static_cast<std::size_t>(mallinfo().uordblks);
#endif
}

// Valid until result next changes.
const std::uint8_t* pageResult() { return result.data(); }
std::size_t pageResultSize() { return result.size(); }
// Assigning a fresh vector releases the storage, not just the size.
void pageDropResult() { result = ArchiveBytes(); }
const char* pageNotes() { return notes.c_str(); }
}

// The page core's zips: every pic (or a selection) of the opened archive
// written out as vorna-unpack writes them, and the PNGs of a zip taken back
// as vorna-pack takes a directory's. Both work a slice at a time, so that
// the page stays responsive and can show how far it has come.

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/pic_names.h"
#include "convert/pic_png.h"
#include "pack/pack_messages.h"
#include "pack/pic_files.h"
#include "pack/report.h"
#include "web/page_core.h"
#include "web/page_session.h"
#include "web/page_zip.h"

namespace {

// The name of the text file beside the PNGs.
constexpr const char* linesName = "vorna-unpack.txt";

// The block a listed pic's slot points to, which alone (with the archive's
// bytes) decides what the pic draws.
std::int32_t blockOf(int id) {
  return session.pics[static_cast<std::size_t>(session.picOf[static_cast<std::size_t>(id)])].offset;
}

struct Export {
  std::unique_ptr<ZipWriter> writer;
  std::vector<int> ids;  // the listed pics to write, in id order
  std::size_t done = 0;
  bool all = true;
  // Blocks that several of the pics share, as animation frames do: each
  // gives the same PNG for every one of them, made once and kept until the
  // last of them is written. By the block's offset.
  struct Shared {
    int left = 0;  // pics still to write
    std::vector<std::uint8_t> png;
  };
  std::unordered_map<std::int32_t, Shared> shared;
};
std::unique_ptr<Export> exporting;

// Line `k` of what vorna-unpack said, with its "\n".
std::string lineOf(const std::vector<std::size_t>& starts, std::size_t k) {
  return session.text.substr(starts[k], starts[k + 1] - starts[k]);
}

// What vorna-unpack prints for the archive, and its exit status: every
// line, or for a selection the index's lines and the selected pics' own.
std::string linesFile(const Export& work) {
  std::string text;
  if (work.all) {
    text = session.text;
  } else {
    std::vector<std::size_t> starts = {0};
    for (std::size_t at = 0; (at = session.text.find('\n', at)) != std::string::npos; ++at) {
      starts.push_back(at + 1);
    }
    for (int k = 0; k < session.headLines; ++k) text += lineOf(starts, static_cast<std::size_t>(k));
    for (const int id : work.ids) {
      for (int k = field(id, slotFirstLine); k < field(id, slotEndLine); ++k) {
        text += lineOf(starts, static_cast<std::size_t>(k));
      }
    }
  }
  return text + "Exit status: " + std::to_string(session.status) + "\n";
}

struct Import {
  // The zip's bytes, which the page puts in place.
  std::unique_ptr<std::uint8_t, decltype(&std::free)> zip{nullptr, &std::free};
  std::size_t size = 0;
  ZipReader reader;
  std::string name;                               // the zip's file name
  std::vector<std::pair<std::size_t, int>> pics;  // entry, pic id; sorted by id once listed
  std::map<int, std::string> taken;               // the names of the pics' PNGs listed so far
  bool good = true;                               // no name listed refuses the zip
  std::size_t done = 0;
  // What the PNGs read so far come to, taken only once every one is read
  // (the bytes only of those that change their pic).
  struct Staged {
    int id;
    std::string path;
    ArchiveBytes png;
    bool unchanged;
  };
  std::vector<Staged> staged;
  int others = 0;  // files that are no pic's PNG
  // The first PNG read that draws what its pic draws, by its CRC-32 and
  // size: a PNG of the same bytes draws the same pixels, so it draws what
  // its own pic draws exactly when that pic draws what the first's does.
  // (Exported pics that share a block come back as such PNGs.)
  struct Unchanged {
    int id;
    ArchiveBytes png;
  };
  std::unordered_map<std::uint64_t, Unchanged> unchanged;
};
std::unique_ptr<Import> importing;

// Whether listed pic `id` draws whole what listed pic `other`, whose block
// draws whole, draws.
bool drawsAsPic(int id, int other) {
  if (!isListed(id)) return false;
  if (blockOf(id) == blockOf(other)) return true;
  PicPixels pixels{};
  PicPixels others{};
  return drawOpened(id, pixels) && drawOpened(other, others) && pixels == others;
}

// Whether `png`, the bytes of entry `entry`, draws what pic `id` of the
// opened archive draws.
bool unchangedPic(int id, std::size_t entry, const ArchiveBytes& png) {
  const ZipReader::Entry& listed = importing->reader.entries()[entry];
  const std::uint64_t key = std::uint64_t{listed.crc} << 32 | (listed.size & 0xFFFFFFFFU);
  const auto seen = importing->unchanged.find(key);
  if (seen != importing->unchanged.end() && seen->second.png == png) return drawsAsPic(id, seen->second.id);
  const bool unchanged = drawsTheOpenedPic(id, png);
  if (unchanged && seen == importing->unchanged.end()) {
    importing->unchanged.emplace(key, Import::Unchanged{id, png});
  }
  return unchanged;
}

// The line that ends a refused zip.
std::string refusal(const std::string& what) {
  return importing->name + ": " + what + "\nNo file of this zip was taken.\n";
}

}  // namespace

extern "C" {

int pageExportBegin(const std::int32_t* ids, int count, const std::int32_t* time) {
  pageExportCancel();
  pageDropResult();
  notes.clear();
  exporting = std::make_unique<Export>();
  exporting->all = ids == nullptr;
  for (int id = 1; id <= session.base.index.count; ++id) {
    if (isListed(id) && (ids == nullptr || std::find(ids, ids + count, id) != ids + count)) {
      exporting->ids.push_back(id);
    }
  }
  std::unordered_map<std::int32_t, Export::Shared>& shared = exporting->shared;
  for (const int id : exporting->ids) ++shared[blockOf(id)].left;
  for (auto block = shared.begin(); block != shared.end();) {
    block = block->second.left > 1 ? std::next(block) : shared.erase(block);
  }
  const ZipTime when{time[0], time[1], time[2], time[3], time[4], time[5]};
  exporting->writer = std::make_unique<ZipWriter>(when);
  return static_cast<int>(exporting->ids.size());
}

int pageExportStep(int most) {
  if (!exporting) return -1;
  PicPixels pixels{};
  for (int k = 0; k < most && exporting->done < exporting->ids.size(); ++k) {
    const int id = exporting->ids[exporting->done];
    std::vector<std::uint8_t> made;
    const auto shared = exporting->shared.find(blockOf(id));
    const bool kept = shared != exporting->shared.end() && !shared->second.png.empty();
    if (!kept) {
      drawOpened(id, pixels);
      made = encodePicPng(pixels);
    }
    const std::vector<std::uint8_t>& png = kept ? shared->second.png : made;
    if (png.empty() || !exporting->writer->add(std::to_string(id) + ".png", png.data(), png.size())) {
      notes = "Pic " + std::to_string(id) + "'s PNG could not be made.\n";
      pageExportCancel();
      return -1;
    }
    if (shared != exporting->shared.end()) {
      if (--shared->second.left == 0) {
        exporting->shared.erase(shared);
      } else if (!kept) {
        shared->second.png = std::move(made);
      }
    }
    ++exporting->done;
  }
  result = exporting->writer->takeWritten();
  return static_cast<int>(exporting->done);
}

bool pageExportFinish() {
  if (!exporting || exporting->done != exporting->ids.size()) return false;
  const std::string text = linesFile(*exporting);
  const bool made =
      exporting->writer->add(linesName, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) &&
      exporting->writer->finish();
  result = exporting->writer->takeWritten();
  exporting.reset();
  return made;
}

void pageExportCancel() { exporting.reset(); }

std::uint8_t* pageZipSpace(std::size_t size) {
  pageZipClose();
  importing = std::make_unique<Import>();
  importing->zip.reset(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(1, size))));
  importing->size = size;
  return importing->zip.get();
}

int pageZipOpen(const char* name) {
  notes.clear();
  if (!importing || !importing->zip) return -1;
  importing->name = name;
  std::string error;
  if (!importing->reader.start(importing->zip.get(), importing->size, error)) {
    notes = refusal(error);
    pageZipClose();
    return -1;
  }
  const int declared = static_cast<int>(importing->reader.declared());
  // (A zip that says it has no entry is listed, or refused, at once.)
  if (declared == 0 && pageZipList(1) < 0) return -1;
  return declared;
}

int pageZipList(int most) {
  if (!importing) return -1;
  ZipReader& reader = importing->reader;
  const std::size_t from = reader.entries().size();
  std::string error;
  if (!reader.list(static_cast<std::size_t>(std::max(1, most)), error)) {
    notes = refusal(error);
    pageZipClose();
    return -1;
  }
  // Named as vorna-pack names a directory's files: by the file's own name,
  // whatever folder of the zip it is in.
  const Report report = [](const std::string& file, const std::string& what) {
    notes += packErrorLine(file, what);
  };
  const std::vector<ZipReader::Entry>& entries = reader.entries();
  for (std::size_t k = from; k < entries.size(); ++k) {
    if (entries[k].folder) continue;
    const std::size_t before = importing->taken.size();
    if (!takePicName(entries[k].name, entries[k].path, importing->taken, report)) importing->good = false;
    if (importing->taken.size() > before) {
      importing->pics.emplace_back(k, classifyName(entries[k].name).id);
    } else {
      ++importing->others;
    }
  }
  if (!reader.listed()) {
    return static_cast<int>(std::min(entries.size(), std::max<std::size_t>(1, reader.declared()) - 1));
  }
  if (!importing->good) {
    notes += "No file of this zip was taken.\n";
    pageZipClose();
    return -1;
  }
  std::sort(importing->pics.begin(), importing->pics.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  return static_cast<int>(reader.declared());
}

int pageZipPics() {
  return importing && importing->reader.listed() ? static_cast<int>(importing->pics.size()) : -1;
}

int pageZipImport(int most) {
  if (!importing || !importing->reader.listed()) return -1;
  std::string error;
  for (int k = 0; k < most && importing->done < importing->pics.size(); ++k) {
    const auto [entry, id] = importing->pics[importing->done];
    ArchiveBytes png;
    if (!importing->reader.read(entry, png, error)) {
      notes += refusal(error);
      pageZipClose();
      return -1;
    }
    const bool unchanged = unchangedPic(id, entry, png);
    importing->staged.push_back({id, importing->reader.entries()[entry].path,
                                 unchanged ? ArchiveBytes() : std::move(png), unchanged});
    ++importing->done;
  }
  return static_cast<int>(importing->done);
}

bool pageZipTake() {
  if (!importing || importing->done != importing->pics.size()) return false;
  int replaced = 0;
  int unchanged = 0;
  int refused = 0;
  for (Import::Staged& png : importing->staged) {
    switch (applyEdit(png.id, png.path, std::move(png.png), png.unchanged)) {
      case Edit::replaced: ++replaced; break;
      case Edit::unchanged: ++unchanged; break;
      case Edit::refused: ++refused; break;
    }
  }
  const auto count = [](int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  notes += importing->name + ": " + count(static_cast<int>(importing->staged.size()), "PNG", "PNGs") + ", " +
           std::to_string(replaced) + " replacing pics, " + std::to_string(unchanged) + " unchanged" +
           (refused > 0 ? ", " + std::to_string(refused) + " refused" : "") + "; " +
           count(importing->others, "other file", "other files") + " skipped.\n";
  pageZipClose();
  return true;
}

void pageZipClose() { importing.reset(); }
}

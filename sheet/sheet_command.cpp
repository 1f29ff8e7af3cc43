#include "sheet/sheet_command.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "archive/pic_names.h"
#include "convert/convert_pic.h"
#include "convert/pic_png.h"
#include "convert/sheet_png.h"
#include "files/replace_file.h"
#include "files/temp_file.h"
#include "pack/pack_messages.h"
#include "sheet/sheet_import.h"
#include "sheet/sheet_messages.h"

namespace {

void reportError(const std::string& file, const std::string& what) {
  std::fputs(sheetErrorLine(file, what).c_str(), stderr);
}

// A file of the directory as given (none for the current one), and as the
// programs say it.
std::string inDirectory(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : (std::filesystem::path(directory) / name).string();
}

// Whether writing `path` would replace an archive: a file named vorna.spr,
// by its own name or the one a link leads to, or another name of the
// vorna.spr in `directory`. Images and sheets live beside the archive, and
// one written over it would lose every pic, with no backup.
bool isAnArchive(const std::string& path, const std::string& directory) {
  const auto namedArchive = [](const std::filesystem::path& file) {
    std::string name = file.filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name == "vorna.spr";
  };
  std::error_code failed;
  const std::filesystem::path reached = std::filesystem::weakly_canonical(path, failed);
  if (namedArchive(path) || (!failed && namedArchive(reached))) return true;
  struct stat target {};
  struct stat archive {};
  // (Windows gives no file an inode number to compare.)
  return stat(path.c_str(), &target) == 0 && target.st_ino != 0 &&
         stat(inDirectory(directory, "vorna.spr").c_str(), &archive) == 0 &&
         archive.st_dev == target.st_dev && archive.st_ino == target.st_ino;
}

// Each pic's files in `directory`, by id: N.png, with ".png" in any case, as
// vorna-pack takes them, in the order of their names (a pic with two is
// refused, as vorna-pack refuses it). False, with errno set, for a directory
// that cannot be listed: one that cannot be read is an error, as for
// vorna-pack, not a sheet of nothing.
bool picFiles(const std::string& directory, std::map<int, std::vector<std::string>>& files) {
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return false;
  while (const dirent* item = readdir(listing)) {
    const PicName name = classifyName(item->d_name);
    if (name.kind == NameKind::pic) files[name.id].emplace_back(item->d_name);
  }
  for (auto& entry : files) std::sort(entry.second.begin(), entry.second.end());
  closedir(listing);
  return true;
}

int join(const SheetOptions& options) {
  const int count = options.last - options.first + 1;
  SheetLayout layout;
  layout.first = options.first;
  layout.columns = options.columns != 0 ? options.columns : defaultSheetColumns(count);
  layout.rows = sheetRows(count, layout.columns);
  layout.reverse = options.reverse;
  const std::string range = std::to_string(options.first) + "-" + std::to_string(options.last);
  const std::string output =
      options.output ? *options.output : inDirectory(options.directory, range + ".png");
  if (layout.rows > mostSheetTiles) {
    std::fputs(sheetLine(sheetText(SheetText::tooManyRows,
                                   {range, std::to_string(layout.columns), std::to_string(layout.rows)}))
                   .c_str(),
               stderr);
    return 2;
  }
  // A name the programs give their temporaries would be removed as a
  // leftover by the next run in its directory.
  if (isTempName(std::filesystem::path(output).filename().string())) {
    reportError(output, packText(PackText::namedAsTemp));
    return 1;
  }
  if (isAnArchive(output, options.directory)) {
    reportError(output, sheetText(SheetText::isAnArchive));
    return 1;
  }
  // Every PNG is read before the sheet is written: one that is refused
  // writes nothing.
  std::map<int, std::vector<std::string>> files;
  if (!picFiles(options.directory, files)) {
    reportError(options.directory.empty() ? "." : options.directory,
                packText(PackText::cannotReadWhy, {std::strerror(errno)}));
    return 1;
  }
  std::vector<PicPixels> pics(static_cast<std::size_t>(count));
  std::vector<bool> present(static_cast<std::size_t>(count), false);
  bool good = true;
  for (int id = options.first; id <= options.last; ++id) {
    const auto file = files.find(id);
    const std::size_t k = static_cast<std::size_t>(id - options.first);
    if (file == files.end()) {
      reportError(inDirectory(options.directory, std::to_string(id) + ".png"),
                  sheetText(SheetText::missingPic));
      continue;
    }
    const std::vector<std::string>& names = file->second;
    for (std::size_t n = 1; n < names.size(); ++n) {
      reportError(inDirectory(options.directory, names[n]),
                  packText(PackText::secondName, {std::to_string(id), names[0]}));
      good = false;
    }
    if (names.size() > 1) continue;
    std::string error;
    const std::string path = inDirectory(options.directory, names[0]);
    present[k] = importPng(path, exactAlpha, pics[k], error);
    if (!present[k]) {
      reportError(path, error);
      good = false;
    }
  }
  if (!good) return 1;
  EncodedPng png = encodeSheetImage(layout, count, [&](int id, PicPixels& pixels) {
    const std::size_t k = static_cast<std::size_t>(id - options.first);
    if (present[k]) pixels = pics[k];
    return present[k];
  });
  errno = 0;
  if (png.size == 0 || !writePicFile(output, std::move(png), /*wasAbsent=*/false)) {
    reportError(output, packText(PackText::cannotWrite, {std::strerror(errno != 0 ? errno : EIO)}));
    return 1;
  }
  std::fputs(joinSummary(output, count, layout.columns, layout.rows).c_str(), stdout);
  return 0;
}

// Whether the file `path` holds exactly `png`. Only a regular file is read:
// opening a FIFO waits for a writer, and a device is written through, not
// read.
bool holds(const std::string& path, const EncodedPng& png) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<char> bytes(png.size + 1);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return got == png.size && std::memcmp(bytes.data(), png.bytes.get(), png.size) == 0;
}

// Whether every N.png the cut writes can be written, found out before any
// is: a read-only one, one another user's in a sticky directory, or a
// directory in the way stops the cut.
bool writable(const std::string& path) {
  struct stat info {};
  if (!lookAtName(path.c_str(), info)) {
    if (errno == ENOENT) return true;
    // A directory that is a file, or that this user may not search.
    reportError(path, packText(PackText::cannotWrite, {std::strerror(errno)}));
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    reportError(path, packText(PackText::notRegular));
    return false;
  }
  if (S_ISREG(info.st_mode) && !mayReplace(path, info)) {
    reportError(path, packText(PackText::cannotReplace, {packText(PackText::permissionDenied)}));
    return false;
  }
  // Another name is written through: a link to a read-only file is as
  // read-only as the file.
  struct stat target {};
  if (!S_ISREG(info.st_mode) && stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
      isReadOnly(target)) {
    reportError(path, packText(PackText::cannotReplace, {packText(PackText::permissionDenied)}));
    return false;
  }
  return true;
}

bool isEmpty(const PicPixels& pixels) {
  return std::all_of(pixels.begin(), pixels.end(),
                     [](std::int32_t pixel) { return pixel == transparentPixel; });
}

int cut(const SheetOptions& options) {
  // This run removes such leftovers from the directory it writes in: the
  // sheet among them.
  if (isTempName(std::filesystem::path(options.sheet).filename().string())) {
    reportError(options.sheet, packText(PackText::namedAsTemp));
    return 1;
  }
  Sheet sheet;
  std::string error;
  if (!importSheet(options.sheet, options.first, options.reverse, options.alphaCutoff, sheet, error)) {
    reportError(options.sheet, error);
    return 1;
  }
  const int last = options.first + sheet.layout.tiles() - 1;
  std::vector<std::string> paths;
  bool good = true;
  const std::string directory = options.directory.empty() ? "." : options.directory;
  std::vector<bool> present = imagesPresent(directory);
  // Of a directory that cannot be listed (one that may be written and
  // searched but not read), imagesPresent takes every name for there, pic
  // 0's too, which no listing gives: the names of the empty tiles are then
  // looked at one by one, for what follows.
  const bool unlisted = present[0];
  // A wholly transparent tile of a pic that has no N.png (a slot with no
  // pic, a tile past the pics joined) makes none: packed, it would add an
  // empty pic where there was none. With --skip-empty, no transparent tile
  // makes one.
  std::vector<bool> leave(sheet.pics.size(), false);
  for (std::size_t k = 0; k < sheet.pics.size(); ++k) {
    paths.push_back(
        inDirectory(options.directory, std::to_string(options.first + static_cast<int>(k)) + ".png"));
    const bool empty = isEmpty(sheet.pics[k]);
    struct stat info {};
    if (unlisted && empty && !lookAtName(paths.back().c_str(), info) && errno == ENOENT) {
      present[static_cast<std::size_t>(options.first) + k] = false;
    }
    const bool absent = !present[static_cast<std::size_t>(options.first) + k];
    leave[k] = (options.skipEmpty || absent) && empty;
    if (leave[k]) continue;
    if (isAnArchive(paths.back(), options.directory)) {
      reportError(paths.back(), sheetText(SheetText::isAnArchive));
      good = false;
    } else if (!writable(paths.back())) {
      good = false;
    }
  }
  if (!good) return 1;
  removeStaleTemps(directory);
  int unchanged = 0;
  int emptyLeft = 0;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const bool wasAbsent = !present[static_cast<std::size_t>(options.first) + k];
    if (leave[k]) {
      ++(wasAbsent ? unchanged : emptyLeft);
      continue;
    }
    EncodedPng png = encodePicImage(sheet.pics[k]);
    if (png.size > 0 && !wasAbsent && holds(paths[k], png)) {
      ++unchanged;
      continue;
    }
    errno = 0;
    if (png.size == 0 || !writePicFile(paths[k], std::move(png), wasAbsent)) {
      reportError(paths[k], packText(PackText::cannotWrite, {std::strerror(errno != 0 ? errno : EIO)}));
      return 1;
    }
  }
  std::fputs(cutSummary(options.sheet, options.first, last, unchanged, emptyLeft).c_str(), stdout);
  return 0;
}

}  // namespace

int executeSheet(const SheetOptions& options) {
  return options.job == SheetOptions::Job::join ? join(options) : cut(options);
}

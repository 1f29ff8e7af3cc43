#include "pack/pack_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "archive/archive_stream.h"
#include "files/backup.h"
#include "files/replace_file.h"
#include "files/temp_file.h"
#include "pack/pack_archive.h"
#include "pack/pack_files.h"
#include "pack/pack_messages.h"
#include "pack/pic_files.h"
#include "pack/report.h"

namespace fs = std::filesystem;

namespace {

void reportError(const std::string& file, const std::string& what) {
  std::fputs(packErrorLine(file, what).c_str(), stderr);
}

std::string shownPath(const std::string& shownDirectory, const std::string& name) {
  return shownDirectory.empty() ? name : (fs::path(shownDirectory) / name).string();
}

std::string parentOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// Why `path` could not be looked at. Windows says that a name under a file
// is missing where POSIX says that the file is no directory: told apart
// here, so that both say the same.
int lookupError(const std::string& path) {
  const int error = errno;
#ifdef _WIN32
  std::error_code code;
  const fs::path parent = fs::path(path).parent_path();
  if (error == ENOENT && !parent.empty() && fs::exists(parent, code) && !fs::is_directory(parent, code)) {
    return ENOTDIR;
  }
#else
  (void)path;
#endif
  return error;
}

class PackCommand {
 public:
  explicit PackCommand(const PackOptions& options) : options_(options) {
    shownDirectory_ = options.directory.value_or("");
    directory_ = options.directory.value_or(".");
    output_ = options.output.value_or(shownPath(shownDirectory_, "vorna.spr"));
  }

  int execute() {
    std::vector<std::string> chain;
    if (!followLinks(output_, target_, chain)) {
      reportError(output_, packText(PackText::cannotFollow, {systemReason()}));
      return 1;
    }
    backup_ = target_ + ".bak";
    // A name the programs give their temporaries would be removed as a
    // leftover by any run in that directory, this one first: the output, a
    // link on the way to it, or the base.
    if (options_.base) chain.push_back(*options_.base);
    for (const std::string& name : chain) {
      if (isTempName(fs::path(name).filename().string())) {
        reportError(name, packText(PackText::namedAsTemp));
        return 1;
      }
    }
    if (!options_.dryRun) removeStaleTemps(parentOf(target_));
    bool good = findPics(directory_, shownDirectory_, names_);
    std::vector<int> ids;
    for (const auto& entry : names_) ids.push_back(entry.first);
    const bool outputUsable = checkOutput();
    good = outputUsable && good;
    const std::optional<std::string> baseName = chooseBase();
    BaseArchive base;
    std::string error;
    const bool baseOpen =
        baseName && (outputUsable || baseName != target_) && openBase(*baseName, base, error);
    if (baseName && !baseOpen) {
      if (!error.empty()) reportError(*baseName, error);
      good = false;
    }
    if (baseOpen && *baseName == target_ && !baseIsTheOutput(base)) {
      reportError(target_, packText(PackText::changedDuringRun));
      good = false;
    }
    if (good && ids.empty() && !baseName) {
      reportError(shownDirectoryItself(), packText(PackText::nothingToPack));
      return 1;
    }
    // Planned even after a bad input, so that every bad PNG is reported.
    PackPlan plan;
    PicSource source;
    source.ids = ids;
    source.load = [this](int id, PicPixels& pixels) { return loadPic(id, pixels); };
    source.refuse = [this](int id, const std::string& what) {
      reportError(shownPath(shownDirectory_, names_.at(id)), what);
    };
    source.opaqueGrey = options_.opaqueGrey;
    if (!planPack(baseOpen ? &base : nullptr, source, plan)) good = false;
    const int status = good ? write(plan, baseOpen ? &base : nullptr) : 1;
    closeBase(base);
    return status;
  }

 private:
  std::optional<std::string> chooseBase() const {
    if (options_.noBase) return std::nullopt;
    if (options_.base) return options_.base;
    if (!target_.empty() && exists_) return target_;
    return std::nullopt;
  }

  // Whether the output may be written, found out before any work: it is a
  // regular file (or none yet), not read-only, in a directory that lets this
  // user replace it; its .bak, if there is one, is a regular file too.
  bool checkOutput() {
    struct stat existing {};
    exists_ = lookAtName(target_.c_str(), existing);
    const int error = exists_ ? 0 : lookupError(target_);
    if (!exists_ && error != ENOENT) {
      // Not knowing whether there is an archive is no reason to write one
      // over it without its base and its backup.
      reportError(target_, packText(PackText::cannotReadWhy, {std::strerror(error)}));
      return false;
    }
    if (exists_) {
      if (!S_ISREG(existing.st_mode)) {
        reportError(target_, packText(PackText::notRegular));
        return false;
      }
      target_stat_ = existing;
      if (!mayReplace(target_, existing)) {
        reportError(target_, packText(PackText::cannotReplace, {errno == EACCES || errno == EPERM
                                                                    ? packText(PackText::permissionDenied)
                                                                    : systemReason()}));
        return false;
      }
    }
    return backupUsable(checkBackup(backup_, target_));
  }

  // Whether what has the .bak's name, if anything, can be kept as the backup;
  // reported when not.
  bool backupUsable(BackupState state) const {
    switch (state) {
      case BackupState::none:
      case BackupState::usable: return true;
      case BackupState::notAFile: reportError(backup_, packText(PackText::notRegular)); break;
      case BackupState::theArchive: reportError(backup_, packText(PackText::backupIsArchive)); break;
      case BackupState::unreadable:
        reportError(backup_, packText(PackText::cannotCreate, {systemReason()}));
        break;
    }
    return false;
  }

  // Whether the base opened as the output is the file looked at before.
  bool baseIsTheOutput(const BaseArchive& base) const {
    struct stat opened {};
    return base.file != nullptr && fstat(fileno(base.file), &opened) == 0 &&
           unchangedSince(opened, target_stat_);
  }

  bool loadPic(int id, PicPixels& pixels) const {
    const std::string& name = names_.at(id);
    std::string error;
    // (Plain concatenation: a path object per PNG costs more than the rest
    // of its name.)
    if (importPng(options_.directory ? directory_ + "/" + name : name, options_.alphaCutoff, pixels, error,
                  exists_ ? &target_stat_ : nullptr)) {
      return true;
    }
    reportError(shownPath(shownDirectory_, name), error);
    return false;
  }

  int write(const PackPlan& plan, BaseArchive* base) {
    CompactReason reason = CompactReason::none;
    std::string error;
    if (options_.dryRun) {
      MemoryOutput memory(baseBytesKept);
      if (!writeCheckedArchive(plan, base, options_.compact, memory, reason, error)) {
        reportError(target_, error);
        return 1;
      }
      std::fputs(packSummary(target_, plan.counts, reason, /*dryRun=*/true).c_str(), stdout);
      return 0;
    }
    TempFileOutput output(target_);
    if (!writeCheckedArchive(plan, base, options_.compact, output, reason, error)) {
      reportError(target_, error);
      return 1;
    }
    // Done with the base before the rename, which some systems refuse over an
    // open file.
    if (base != nullptr) closeBase(*base);
    return commit(plan, output, reason);
  }

  int commit(const PackPlan& plan, TempFileOutput& output, CompactReason reason) {
    if (!exists_) {
      // No archive was there: none is replaced that has appeared since.
      switch (output.commitIfStillAbsent()) {
        case NewFile::placed: break;
        case NewFile::taken: reportError(target_, packText(PackText::appearedDuringRun)); return 1;
        case NewFile::failed:
          reportError(target_, packText(PackText::cannotWrite, {systemReason()}));
          return 1;
      }
    } else {
      // Another pack replacing the same archive waits for this one to be
      // done, and then finds it changed.
      HeldFile held;
      switch (holdIfUnchanged(target_, target_stat_, held)) {
        case Replaced::done: break;
        case Replaced::changed: reportError(target_, packText(PackText::changedDuringRun)); return 1;
        case Replaced::failed:
          reportError(target_, packText(PackText::cannotReadWhy, {systemReason()}));
          return 1;
      }
      errno = 0;
      struct stat made {};
      const Backup backup = keepBackup(target_, target_stat_, backup_, made);
      if (backup == Backup::made) backupMade_ = backup_;
      if (backup != Backup::made && backup != Backup::existed) {
        if (backup == Backup::changed) {
          reportError(target_, packText(PackText::changedDuringRun));
        } else if (backup == Backup::failed) {
          reportError(backup_, packText(PackText::cannotCreate, {systemReason()}));
        } else if (backupUsable(checkBackup(backup_, target_))) {
          // Taken by what is no backup, and gone again by the second look.
          reportError(backup_, packText(PackText::changedDuringRun));
        }
        output.discard();
        return 1;
      }
      // Should the rename fail now, a .bak made above stays: it holds the
      // archive as it still is, and another pack may already count on it.
      switch (output.commitIfUnchanged(target_stat_)) {
        case Replaced::done: break;
        case Replaced::changed:
          if (backup == Backup::made) dropBackup(backup_, made);
          reportError(target_, packText(PackText::changedDuringRun));
          return 1;
        case Replaced::failed:
          reportError(target_, packText(PackText::cannotReplace, {systemReason()}));
          return 1;
      }
    }
    std::fputs(packSummary(target_, plan.counts, reason, /*dryRun=*/false, backupMade_).c_str(), stdout);
    return 0;
  }

  // The directory of the PNGs as the user knows it: the current one by its
  // name, not as ".".
  std::string shownDirectoryItself() const {
    std::error_code code;
    const fs::path here = fs::current_path(code);
    return directory_ != "." || code ? directory_ : here.string();
  }

  const PackOptions& options_;
  std::string shownDirectory_;
  std::string directory_;
  std::string output_;      // as given
  std::string target_;      // what it stands for, links followed: the file written
  std::string backup_;      // target_.bak
  std::string backupMade_;  // backup_, once this run has made it
  bool exists_ = false;
  struct stat target_stat_ {};
  std::map<int, std::string> names_;  // each pic's PNG, by id
};

}  // namespace

bool findPics(const std::string& directory, const std::string& shownDirectory,
              std::map<int, std::string>& names) {
  bool good = true;
  std::error_code code;
  const Report report = [&shownDirectory](const std::string& name, const std::string& what) {
    reportError(shownPath(shownDirectory, name), what);
  };
  for (fs::directory_iterator it(directory, code), end; !code && it != end; it.increment(code)) {
    if (!takePicName(it->path().filename().string(), names, report)) good = false;
  }
  if (code) {
    reportError(directory, packText(PackText::cannotReadWhy, {code.message()}));
    good = false;
  }
  return good;
}

int executePack(const PackOptions& options) { return PackCommand(options).execute(); }

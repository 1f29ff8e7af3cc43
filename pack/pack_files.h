#pragma once

// vorna-pack's own files: the base opened and held, the archive written to a
// temporary beside the output and read back from the disk, and the links on
// the way to the output followed. Failures are said in vorna-pack's words
// (pack/pack_messages.h), for its lines.

#include <string>
#include <vector>

#include "files/replace_file.h"
#include "files/temp_file.h"
#include "pack/pack_archive.h"
#include "pack/pack_plan.h"

// The system's reason for the last failure.
std::string systemReason();

// Opens `path` as a base: a regular file (never waiting on a FIFO), read into
// memory as far as blocks reach. False, with `error` saying why, when it
// cannot be.
bool openBase(const std::string& path, BaseArchive& base, std::string& error);
void closeBase(BaseArchive& base);

// The file a name stands for: the name itself, or, for a symlink, the file
// at the end of its chain (which need not exist yet). An archive reached
// through a link is written where the link points, so that the link and
// every other name of that file see the new archive. False, with errno set,
// for a chain that does not end.
bool followLinks(const std::string& name, std::string& target, std::vector<std::string>& chain);

// The archive, written to a temporary beside the file it will replace, and
// read back from the disk for the check.
class TempFileOutput : public ArchiveOutput {
 public:
  explicit TempFileOutput(std::string target) : target_(std::move(target)) {}
  ~TempFileOutput() override { discard(); }
  TempFileOutput(const TempFileOutput&) = delete;
  TempFileOutput& operator=(const TempFileOutput&) = delete;

  bool start() override {
    discard();
    if (createTempBeside(target_, temp_)) return true;
    failure_ = packText(PackText::cannotMakeTemp, {systemReason()});
    return false;
  }

  bool write(const void* data, std::size_t size) override {
    if (writeTemp(temp_, data, size)) return true;
    failure_ = packText(PackText::cannotWrite, {systemReason()});
    return false;
  }

  // As far as blocks reach: the rest of a long file is the base's own tail,
  // copied as it was.
  bool readBack(const std::uint8_t*& bytes, std::size_t& held) override {
    std::FILE* file = openArchive(temp_.path.c_str());
    struct stat info {};
    bool good = file != nullptr && fstat(fileno(file), &info) == 0;
    if (good) {
      buffer_.resize(static_cast<std::size_t>(std::min<long long>(info.st_size, baseBytesKept)));
      good = std::fread(buffer_.data(), 1, buffer_.size(), file) == buffer_.size();
    }
    if (file != nullptr) std::fclose(file);
    if (!good) {
      failure_ = packText(PackText::cannotReadBack);
      return false;
    }
    bytes = buffer_.data();
    held = buffer_.size();
    return true;
  }

  void discard() override {
    discardTemp(temp_);
    buffer_ = {};
  }

  // Flushed to the disk and renamed over the target, with its permission
  // bits, if the target is still the file `expected` describes.
  Replaced commitIfUnchanged(const struct stat& expected) {
    buffer_ = {};
    return commitTempIfUnchanged(temp_, expected);
  }

  // Flushed to the disk, with a new file's mode, and given the target's name
  // only if nothing has it yet.
  NewFile commitIfStillAbsent() {
    buffer_ = {};
    return commitTempDurablyIfAbsent(temp_);
  }

 private:
  std::string target_;
  TempFile temp_;
  ArchiveBytes buffer_;
};

/*
 * Opens and closes the base archive, holding in memory at most its first baseBytesKept bytes and
 * the index read from them. It also follows symlinks to the file a name stands for, leaving errno
 * set on failure for systemReason.
 */
#include "pack/pack_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "archive/archive_stream.h"
#include "pack/pack_messages.h"

namespace fs = std::filesystem;

std::string systemReason() { return std::strerror(errno); }

bool openBase(const std::string& path, BaseArchive& base, std::string& error) {
  bool notRegular = false;
  base.file = openArchive(path.c_str(), notRegular);
  if (base.file == nullptr) {
    // openArchive flags a file that is there but not regular; any other failure is told by errno's
    // text.
    error = notRegular ? packText(PackText::notRegular) : packText(PackText::cannotOpen, {systemReason()});
    return false;
  }
  // The size of the file opened, not of whatever the name means by now.
  struct stat info {};
  if (fstat(fileno(base.file), &info) != 0 || info.st_size < 0) {
    error = packText(PackText::cannotReadWhy, {systemReason()});
    return false;
  }
  base.size = static_cast<std::uint64_t>(info.st_size);
  // base.size keeps the whole file's size while at most baseBytesKept bytes are read; a shorter
  // file is read whole.
  base.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(base.size, baseBytesKept)));
  if (std::fread(base.bytes.data(), 1, base.bytes.size(), base.file) != base.bytes.size()) {
    error = packText(PackText::cannotRead);
    return false;
  }
  base.index = readArchiveIndex(base.bytes.data(), base.bytes.size());
  return true;
}

void closeBase(BaseArchive& base) {
  if (base.file != nullptr) std::fclose(base.file);
  // Nulled so that closing again is harmless, as the run does after write has already closed it.
  base.file = nullptr;
}

bool followLinks(const std::string& name, std::string& target, std::vector<std::string>& chain) {
  target = name;
  chain = {name};
#ifndef _WIN32
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    std::error_code code;
    const fs::path next = fs::read_symlink(target, code);
    if (code) {
      errno = code.value();
      return false;
    }
    const fs::path parent = fs::path(target).parent_path();
    // A relative link resolves against the link's own directory: "out/a.spr" pointing at "b.spr"
    // becomes "out/b.spr".
    target = next.is_absolute() || parent.empty() ? next.string() : (parent / next).string();
    chain.push_back(target);
  }
  errno = ELOOP;
  return false;
#else
  return true;  // Windows' C library knows no links.
#endif
}

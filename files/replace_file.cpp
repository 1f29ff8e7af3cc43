#include "files/replace_file.h"

#include <unistd.h>

#include <cerrno>

#include "files/files_internal.h"
#include "files/platform.h"

bool sameFile(const struct stat& found, const struct stat& expected) {
  return S_ISREG(found.st_mode) &&
         (expected.st_ino == 0 || (found.st_dev == expected.st_dev && found.st_ino == expected.st_ino));
}

bool unchangedSince(const struct stat& found, const struct stat& expected) {
  // The inode alone is no proof: a file rewritten in place keeps it, and a
  // file system may give a new file the number of one just removed. Its mode
  // too: a file made read-only meanwhile is not to be replaced.
  return sameFile(found, expected) && found.st_size == expected.st_size &&
         found.st_mode == expected.st_mode && platform::sameModificationTime(found, expected);
}

bool lookAtName(const char* name, struct stat& info) { return lstat(name, &info) == 0; }

bool isReadOnly(const struct stat& existing) {
  // The system the archives come from lets no one write a read-only file;
  // root here may, but should not either.
  return (existing.st_mode & 0222) == 0;
}

bool mayReplace(const std::string& target, const struct stat& existing) {
  // A read-only file is not ours to replace, even though the directory would
  // let a rename do it.
  errno = EACCES;
  if (isReadOnly(existing)) return false;
  if (!platform::mayWrite(target)) return false;
  errno = EACCES;
  return platform::renameAllowed(target, existing);
}

bool finishTemp(TempFile& temp, bool sync, const struct stat* replaced) {
  bool ok = temp.fd >= 0;
  // (Owner first: a change of owner clears mode bits.)
  if (ok && replaced != nullptr) platform::keepOwner(temp.fd, *replaced);
  if (ok) {
    ok = platform::setMode(
        temp.fd, replaced != nullptr ? static_cast<int>(replaced->st_mode) : platform::newFileMode());
  }
  if (ok && sync) ok = platform::syncFile(temp.fd);
  return closeTemp(temp) && ok;
}

bool canCommitIfAbsent() { return platform::canRenameIfAbsent(); }

NewFile commitTempIfAbsent(TempFile& temp) {
  const NewFile result = finishTemp(temp, /*sync=*/false, nullptr)
                             ? platform::renameIfAbsent(temp.path, temp.target)
                             : NewFile::failed;
  if (result != NewFile::placed) unlink(temp.path.c_str());
  forgetTemp(temp);
  return result;
}

bool commitTemp(TempFile& temp, bool sync, const struct stat* replaced) {
  bool ok = finishTemp(temp, sync, replaced);
  if (ok) ok = platform::renameOver(temp.path, temp.target, sync);
  if (!ok) {
    const int error = errno;
    unlink(temp.path.c_str());
    forgetTemp(temp);
    errno = error;
    return false;
  }
  forgetTemp(temp);
  if (sync) platform::syncDirectoryOf(temp.target);
  return true;
}

NewFile placeIfAbsent(TempFile& temp) {
  errno = 0;
  bool linked = false;
  const NewFile placed = platform::nameIfAbsent(temp.path, temp.target, linked);
  // After a link, or when the name was taken, the temporary goes; renamed,
  // its name is gone already.
  const int error = errno;
  if (placed != NewFile::placed || linked) unlink(temp.path.c_str());
  forgetTemp(temp);
  errno = error;
  return placed;
}

NewFile commitTempDurablyIfAbsent(TempFile& temp) {
  if (!finishTemp(temp, /*sync=*/true, nullptr)) {
    discardTemp(temp);
    return NewFile::failed;
  }
  const NewFile placed = placeIfAbsent(temp);
  if (placed == NewFile::placed) platform::syncDirectoryOf(temp.target);
  return placed;
}

Replaced lookThenRename(TempFile& temp, const struct stat& expected) {
  struct stat now {};
  Replaced result = Replaced::changed;
  if (lstat(temp.target.c_str(), &now) == 0 && unchangedSince(now, expected)) {
    result = platform::renameOver(temp.path, temp.target, /*sync=*/true) ? Replaced::done : Replaced::failed;
  }
  const int error = errno;
  if (result != Replaced::done) unlink(temp.path.c_str());
  forgetTemp(temp);
  if (result == Replaced::done) platform::syncDirectoryOf(temp.target);
  errno = error;
  return result;
}

Replaced commitTempIfUnchanged(TempFile& temp, const struct stat& expected) {
  if (!finishTemp(temp, /*sync=*/true, &expected)) {
    const int error = errno;
    discardTemp(temp);
    errno = error;
    return Replaced::failed;
  }
  return platform::renameIfUnchanged(temp, expected);
}

HeldFile::~HeldFile() {
  if (fd >= 0) close(fd);
}

Replaced holdIfUnchanged(const std::string& file, const struct stat& expected, HeldFile& held) {
  return platform::holdIfUnchanged(file, expected, held);
}

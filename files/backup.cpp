#include "files/backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "files/files_internal.h"
#include "files/platform.h"
#include "files/replace_file.h"
#include "files/temp_file.h"
#include "files/write_through.h"

namespace {

// Copies the open file `from` (`size` bytes) into the temporary.
bool copyInto(int from, TempFile& temp) {
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const auto got = read(from, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!writeAll(temp.fd, buffer.data(), static_cast<std::size_t>(got))) return false;
  }
}

// A copy of `file` as `backup`, by way of a temporary beside `backup` that is
// flushed to the disk first, so that a backup is never seen half written.
Backup copyBackup(const std::string& file, const struct stat& expected, const std::string& backup,
                  struct stat& made) {
  const int from = open(file.c_str(), platform::copyFromFlags);
  // A link (O_NOFOLLOW's ELOOP) or a socket (ENXIO) where the file was.
  if (from < 0) return errno == ELOOP || errno == ENXIO ? Backup::changed : Backup::failed;
  struct stat info {};
  if (fstat(from, &info) != 0 || !unchangedSince(info, expected)) {
    close(from);
    return Backup::changed;
  }
  TempFile temp;
  bool copied = createTempBeside(backup, temp) && copyInto(from, temp) && fstat(temp.fd, &made) == 0;
  int error = errno;
  close(from);
  if (!copied || !finishTemp(temp, /*sync=*/true, &info)) {
    error = errno != 0 ? errno : error;
    discardTemp(temp);
    errno = error;
    return Backup::failed;
  }
  const NewFile placed = placeIfAbsent(temp);
  if (placed == NewFile::failed) return Backup::failed;
  if (placed == NewFile::placed) platform::syncDirectoryOf(backup);
  return placed == NewFile::placed ? Backup::made : Backup::existed;
}

}  // namespace

BackupState checkBackup(const std::string& backup, const std::string& file) {
  struct stat named {};
  if (lstat(backup.c_str(), &named) != 0) {
    return errno == ENOENT ? BackupState::none : BackupState::unreadable;
  }
  struct stat reached {};
  if (stat(backup.c_str(), &reached) != 0 || !S_ISREG(reached.st_mode)) return BackupState::notAFile;
  // A link to the archive would show the new archive once it is replaced.
  // (A hard link is the old file itself, and stays so: a backup.)
  struct stat archive {};
  if (S_ISLNK(named.st_mode) && stat(file.c_str(), &archive) == 0 && archive.st_ino != 0 &&
      archive.st_dev == reached.st_dev && archive.st_ino == reached.st_ino) {
    return BackupState::theArchive;
  }
  return BackupState::usable;
}

Backup keepBackup(const std::string& file, const struct stat& expected, const std::string& backup,
                  struct stat& made) {
  // The file must still be the one looked at before the work: a link, a FIFO
  // or a device put in its place is no archive to keep.
  struct stat now {};
  if (lstat(file.c_str(), &now) != 0) return errno == ENOENT ? Backup::changed : Backup::failed;
  if (!unchangedSince(now, expected)) return Backup::changed;
  // A backup there already (an earlier pack's) stays as it is.
  struct stat existing {};
  if (lstat(backup.c_str(), &existing) == 0) {
    return checkBackup(backup, file) == BackupState::usable ? Backup::existed : Backup::unusable;
  }
  if (errno != ENOENT) return Backup::failed;
  // A hard link is the old file itself: nothing to copy. It is made under a
  // temporary name and looked at there first (link does not follow a
  // symlink: another file may have taken the archive's name in the instant
  // between), so that no other run ever sees a wrong one as the .bak; then
  // it takes the name only if that is still free, in one step.
  TempFile temp;
  if (!reserveTempBeside(backup, temp)) return Backup::failed;
  if (link(file.c_str(), temp.path.c_str()) == 0) {
    struct stat linked {};
    if (lstat(temp.path.c_str(), &linked) != 0 || !sameFile(linked, expected)) {
      unlink(temp.path.c_str());
      forgetTemp(temp);
      return Backup::changed;
    }
    const NewFile placed = placeIfAbsent(temp);
    if (placed == NewFile::failed) return Backup::failed;
    if (placed == NewFile::placed) {
      platform::syncDirectoryOf(backup);
      made = linked;
      return Backup::made;
    }
  } else {
    // Not every file system has links (vfat, SMB, some FUSE mounts): a copy
    // then.
    forgetTemp(temp);
    errno = 0;
    const Backup copied = copyBackup(file, expected, backup, made);
    if (copied != Backup::existed) return copied;
  }
  // Another run made the .bak in the meantime, which stays as it is; or
  // something that is none took the name.
  return checkBackup(backup, file) == BackupState::usable ? Backup::existed : Backup::unusable;
}

void dropBackup(const std::string& backup, const struct stat& made) {
  struct stat now {};
  if (lstat(backup.c_str(), &now) == 0 && sameFile(now, made)) {
    unlink(backup.c_str());
    platform::syncDirectoryOf(backup);
  }
}

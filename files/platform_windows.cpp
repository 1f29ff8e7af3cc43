// The platform layer on Windows (see platform.h).
//
// Where Windows differs. Its C library opens files in text mode unless told
// otherwise, has no symlinks to refuse and no exec to close descriptors
// across; its rename refuses to replace an existing file; it knows the
// read-only flag alone of the permission bits (which the writability probe
// sees) and no sticky directories. It has no flock either, and needs none: a
// file that a process has open cannot be removed, so a live temporary guards
// itself and every one that can be removed is a leftover. Of the signals,
// Ctrl+C raises SIGINT and Ctrl+Break SIGBREAK; the C library runs their
// handlers on a thread of their own, where the temporary is still open, so
// the handler closes it before removing it.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "files/files_internal.h"
#include "files/platform.h"
#include "files/write_through.h"

int link(const char* from, const char* to) {
  if (CreateHardLinkA(to, from, nullptr) != 0) return 0;
  const DWORD error = GetLastError();
  errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EPERM;
  return -1;
}

namespace {

constexpr std::array<int, 3> cleanupSignals = {SIGINT, SIGTERM, SIGBREAK};

void catchSignal(int signal, void (*handler)(int)) {
  if (std::signal(signal, handler) == SIG_IGN) std::signal(signal, SIG_IGN);
}

}  // namespace

namespace platform {

// A folder ends at a backslash as well, or at the colon of a drive (C:x.png).
const char* const pathSeparators = "/\\:";
const int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_NOINHERIT;
const int throughFlags = O_RDWR | O_CREAT | O_BINARY | O_NOINHERIT;
const int copyFromFlags = O_RDONLY | O_BINARY | O_NOINHERIT;

// Temporaries

void catchCleanupSignals(void (*handler)(int)) {
  for (const int signal : cleanupSignals) catchSignal(signal, handler);
}

void clearLeftoversAndHold(const std::string& dir, void (*removeTempsIn)(const std::string&)) {
  removeTempsIn(dir);
}

// Writing through

// No FIFOs to wait on.
bool writeWaiting(int fd, const void* data, std::size_t size) { return writeAll(fd, data, size); }

// Replacing

// Whether this user may write `target`, by opening it so: Windows has no
// devices in folders to be disturbed by the open.
bool mayWrite(const std::string& target) {
  const int probe = open(target.c_str(), O_WRONLY | O_BINARY | O_NOINHERIT);
  if (probe < 0) return false;
  close(probe);
  return true;
}

bool renameAllowed(const std::string& /*target*/, const struct stat& /*existing*/) { return true; }

int newFileMode() { return 0666; }

bool setMode(int /*fd*/, int /*mode*/) { return true; }

void keepOwner(int /*fd*/, const struct stat& /*replaced*/) {}

bool syncFile(int fd) { return _commit(fd) == 0; }

bool sameModificationTime(const struct stat& found, const struct stat& expected) {
  return found.st_mtime == expected.st_mtime;
}

bool renameOver(const std::string& from, const std::string& to, bool sync) {
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (sync ? MOVEFILE_WRITE_THROUGH : 0);
  return MoveFileExA(from.c_str(), to.c_str(), flags) != 0;
}

// Without MOVEFILE_REPLACE_EXISTING, a name that is taken stops the move.
NewFile renameIfAbsent(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), 0) != 0) return NewFile::placed;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? NewFile::taken : NewFile::failed;
}

bool canRenameIfAbsent() { return true; }

// The move above never replaces: nothing else is needed.
NewFile nameIfAbsent(const std::string& from, const std::string& to, bool& /*linked*/) {
  return renameIfAbsent(from, to);
}

// MOVEFILE_WRITE_THROUGH has made the rename durable.
void syncDirectoryOf(const std::string& /*path*/) {}

// No swap of two names: the target is looked at just before the rename.
Replaced renameIfUnchanged(TempFile& temp, const struct stat& expected) {
  return lookThenRename(temp, expected);
}

// No such lock: done at once.
Replaced holdIfUnchanged(const std::string& /*file*/, const struct stat& /*expected*/, HeldFile& /*held*/) {
  return Replaced::done;
}

}  // namespace platform

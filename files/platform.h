#pragma once
// The platform layer beneath files/: what Linux (and other POSIX systems)
// and Windows do differently, behind one set of names, so that temp_file,
// replace_file, backup and write_through are the same code on both. CMake
// builds one side: platform_posix.cpp or platform_windows.cpp. What one
// system has and the other has not is on its side whole, as ninja keeps
// subprocess-posix.cc and subprocess-win32.cc: the lock that tells a
// directory's live temporaries from leftovers, the wait on a full FIFO, the
// swap of two names and the lock on a file being replaced are Linux's, and
// Windows' side says what it does without them. Nothing outside files/
// includes this.
//
// Error handling as in the public headers: bool, or a status, with errno set
// on failure.

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "files/replace_file.h"
#include "files/temp_file.h"

#ifdef _WIN32
// Windows' C library sees no symlinks: what stat finds is the file itself.
inline int lstat(const char* path, struct stat* info) { return stat(path, info); }
#define S_ISLNK(mode) false
// Windows' own hard link; 0, or -1 with errno as link's.
int link(const char* from, const char* to);
#endif

namespace platform {

// What ends a folder's name in a path.
extern const char* const pathSeparators;
// open's flags for a new temporary, for writing through a name, and for
// reading the file a backup copies.
extern const int createFlags;
extern const int throughFlags;
extern const int copyFromFlags;

// Temporaries (temp_file.cpp).

// Makes `handler` run on the termination signals that can be handled, but
// for one that was ignored when the program started.
void catchCleanupSignals(void (*handler)(int));

// Holds `dir` as a directory this run writes temporaries in, for the rest of
// the process, and calls removeTempsIn(dir) when no other run can have a
// live temporary there.
void clearLeftoversAndHold(const std::string& dir, void (*removeTempsIn)(const std::string&));

// Writing through (write_through.cpp): writeThroughAll.
bool writeWaiting(int fd, const void* data, std::size_t size);

// Replacing (replace_file.cpp).

// Whether this user may write `target`.
bool mayWrite(const std::string& target);
// Whether the directory lets this user rename over `target`.
bool renameAllowed(const std::string& target, const struct stat& existing);
// The mode a new file gets.
int newFileMode();
// Gives the open file the permission bits of `mode`. False with errno set.
bool setMode(int fd, int mode);
// Gives the open file the owner and group of `replaced`, as far as this user
// may; this user's otherwise.
void keepOwner(int fd, const struct stat& replaced);
// Flushes the open file to the disk. False with errno set.
bool syncFile(int fd);
// Whether the two were last modified at the same time, as finely as the
// system tells.
bool sameModificationTime(const struct stat& found, const struct stat& expected);
// Renames `from` over `to`, durably when `sync` is set. False with errno set.
bool renameOver(const std::string& from, const std::string& to, bool sync);
// Renames `from` to `to` only if nothing has that name, in one step: taken
// also when the system refuses such a rename (canRenameIfAbsent is false from
// then on).
NewFile renameIfAbsent(const std::string& from, const std::string& to);
bool canRenameIfAbsent();
// Gives `from` the name `to` only if that is free, by whatever way the
// system offers (placeIfAbsent); `linked` is set when `from` is a hard link
// to it now, still to be removed.
NewFile nameIfAbsent(const std::string& from, const std::string& to, bool& linked);
// Makes a rename of `path` durable: flushes its directory.
void syncDirectoryOf(const std::string& path);
// Renames the finished temporary over its target if that is still the file
// `expected` describes, swapping the two names in one step where the system
// can; else lookThenRename.
Replaced renameIfUnchanged(TempFile& temp, const struct stat& expected);
// holdIfUnchanged.
Replaced holdIfUnchanged(const std::string& file, const struct stat& expected, HeldFile& held);

}  // namespace platform

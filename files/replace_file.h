#pragma once
// Replacing a file so that, at every instant, it holds either its complete
// old content or the complete new one, even if the process is killed: the new
// version goes to a temporary file beside the old one (temp_file.h), and is
// renamed over it only once it has been written whole.
//
// vorna-unpack, for each N.png (one image at a time, never flushed):
//   a name the run's listing found free, while canCommitIfAbsent():
//     the temporary, then commitTempIfAbsent(temp); on NewFile::taken,
//     what took the name is looked at, as below, and the image placed so
//   any other name: lookAtName("N.png", info), before the pic is read
//     a regular file: mayReplace("N.png", info) (isReadOnly within it), the
//       temporary, then commitTemp(temp, /*sync=*/false, &info)
//     none: the temporary, then commitTemp(temp, /*sync=*/false)
//     anything else: written through (write_through.h)
//
// vorna-pack (one archive, flushed to the disk):
//   lookAtName(output, existing), before any work; if it exists,
//     mayReplace(output, existing), and `existing` kept to the end
//   the temporary, written whole and read back (temp_file.h)
//   no output at the start: commitTempDurablyIfAbsent(temp)
//   else, in this order:
//     HeldFile held; holdIfUnchanged(output, existing, held)
//     keepBackup(output, existing, output + ".bak")        backup.h
//     commitTempIfUnchanged(temp, existing), while `held` lives
//
// Error handling: the functions that return bool give false with errno set;
// those that return a status (NewFile, Replaced) set errno for `failed`.
// Whatever the result, a commit leaves no temporary behind, and the target as
// it was unless it is done. Nothing here prints: the callers word their
// messages from the status and errno.

#include <sys/stat.h>

#include <string>

#include "files/temp_file.h"

// Looks at what has the name `name` now, without following a symlink (as
// lstat; Windows sees no links: there, the file itself). False, with errno
// set (ENOENT for a free name), when nothing can be seen.
bool lookAtName(const char* name, struct stat& info);

// Whether a file is read-only: it has no write permission bit at all. Such a
// file is never replaced or written, whoever runs the program, root included.
bool isReadOnly(const struct stat& existing);

// Whether `target`, an existing file described by `existing`, may be replaced
// by a rename: it is not read-only, this user may write it, and the directory
// lets this user rename over it. When not, errno says why (EACCES when the
// permissions say no).
bool mayReplace(const std::string& target, const struct stat& existing);

// Gives the temporary the permission bits of `replaced`, the file it
// replaces, and its owner and group where this user may (null for a new
// file's mode, 0666 less the umask), flushes it to the disk when `sync` is
// set, closes it and renames it over its target. On any failure the
// temporary is removed, the target is left as it was, and the result is
// false, with errno set.
bool commitTemp(TempFile& temp, bool sync, const struct stat* replaced = nullptr);

// What commitTempIfAbsent and commitTempDurablyIfAbsent did.
enum class NewFile {
  placed,  // the temporary now has the target's name
  taken,   // something has that name, or the rename was refused: untouched
  failed,  // the temporary could not be finished or moved: gone
};

// Whether commitTempIfAbsent can work here: false once the system has
// refused to rename without replacing (network file systems, sandboxes).
bool canCommitIfAbsent();

// Closes the temporary and gives it its target's name only if nothing has
// that name yet, in one step, so that a file that appeared meanwhile is never
// replaced unchecked. Where the system refuses such a rename, taken, and
// canCommitIfAbsent is false from then on: the caller looks at the name
// itself. Unless placed, the temporary is removed. Not flushed: for
// vorna-unpack's images.
NewFile commitTempIfAbsent(TempFile& temp);

// Flushes the temporary to the disk, gives it a new file's mode and its
// target's name, only if nothing has that name yet, in one step where the
// system offers one, so that a file that appeared meanwhile is never replaced
// unchecked; the directory is flushed too. Where renaming without replacing
// is refused, a hard link takes the name, or, where there are none, the name
// is looked at just before the rename. Unless placed, the temporary is
// removed. For vorna-pack's archive.
NewFile commitTempDurablyIfAbsent(TempFile& temp);

// What commitTempIfUnchanged and holdIfUnchanged did.
enum class Replaced {
  done,     // the target is the new file
  changed,  // the target was no longer the file expected: left as it is, the temporary gone
  failed,   // errno says why; the target is left as it was, the temporary gone
};

// Whether `found` is still the file `expected` describes: the same regular
// file, its size and its time of last change the same.
bool unchangedSince(const struct stat& found, const struct stat& expected);

// Flushes the temporary to the disk, gives it the permission bits (and the
// owner, where this user may) of `expected`, and renames it over its target only if the target is still the
// file `expected` describes (unchangedSince), so that a file another program
// put there, or rewrote, during the run is never replaced unseen: the two
// names are swapped in one step and what came out is looked at (swapped back
// if it was not that file); where the system cannot swap names, the target is
// looked at just before the rename.
Replaced commitTempIfUnchanged(TempFile& temp, const struct stat& expected);

// A file held open, and locked, for this run's replacement of it.
struct HeldFile {
  HeldFile() = default;
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  int fd = -1;
};

// Holds `file`, if it is still the file `expected` describes, against every
// other run of these programs that would replace it at the same time: they
// take turns, and each finds, when its turn comes, whether the file is still
// the one it looked at. done when held; changed when it is no longer that
// file; failed, with errno set, when it cannot be looked at. (Windows has no
// such lock: there, done at once.)
Replaced holdIfUnchanged(const std::string& file, const struct stat& expected, HeldFile& held);

#pragma once
// Keeping a file as it was before it is replaced, as FILE.bak: a hard link to
// it where the file system allows one, else a copy flushed to the disk.
//
// vorna-pack (its archive, when one is there to replace):
//   checkBackup(FILE.bak, FILE)          before any work: a name taken by
//                                        what is no backup stops the run
//   holdIfUnchanged(FILE, ...)           replace_file.h
//   keepBackup(FILE, existing, FILE.bak) made or existed: go on; else nothing
//                                        is replaced
//   commitTempIfUnchanged(temp, existing)
//   dropBackup(FILE.bak, made)           only when the commit finds FILE
//                                        changed, and the backup is this run's
//   A .bak this run made stays when the commit fails for another reason: it
//   holds the archive as it still is, and another run may count on it. When
//   another program changed the archive meanwhile, it holds what is no
//   longer there (a copy, or the old file a new one took the name of): a
//   later pack would count on it and keep no backup of what it replaces.
//
// vorna-unpack makes no backups.
//
// Error handling: keepBackup returns a Backup, with errno set for `failed`;
// checkBackup a BackupState, with errno set for `unreadable`. Nothing here
// prints: the caller words its messages.

#include <sys/stat.h>

#include <string>

// What keepBackup did.
enum class Backup {
  made,      // the backup now holds the file as it is
  existed,   // a backup was there (an earlier pack's, or another run's just now): left alone
  unusable,  // the name is taken by what is no backup (see checkBackup): left alone
  changed,   // the file is no longer the one looked at: nothing made
  failed,    // errno says why; nothing was left behind
};

// What has the name of `file`'s backup. A backup is a regular file (or a
// link to one) other than `file` itself: a link to the file would show the
// new file once it is replaced.
enum class BackupState { none, usable, notAFile, theArchive, unreadable };
BackupState checkBackup(const std::string& backup, const std::string& file);

// Makes `backup` hold what `file` holds now, unless the name is taken: a
// backup this call did not make is never changed or removed. A hard link
// where the file system allows one; else a copy, written to a temporary
// beside `backup` and flushed to the disk, then given the name only if that
// is still free, in one step (renaming without replacing, or linking), so
// that no backup is ever seen half written.
// `expected` describes `file` as it was looked at before the work: a file
// put in its place since is not kept. On `made`, `made` describes the backup.
Backup keepBackup(const std::string& file, const struct stat& expected, const std::string& backup,
                  struct stat& made);

// Removes `backup` if it is still the file keepBackup made (`made`).
void dropBackup(const std::string& backup, const struct stat& made);

#pragma once
// Temporary files: where each new version of a file is written before it
// takes the file's name (replace_file.h), and their removal when the run is
// stopped.
//
// vorna-unpack (one image at a time, never flushed to the disk):
//   installTempCleanup()                    once, first thing in main
//   removeStaleTemps(".")                   once the archive is open
//   for each pic written as a new file (not through a link, write_through.h):
//     createTempBeside("N.png", temp)       before the image is drawn
//     writeTemp(temp, png, size)
//     commitTemp or commitTempIfAbsent      replace_file.h; else discardTemp(temp)
//
// vorna-pack (one archive, flushed to the disk):
//   installTempCleanup()                    once, first thing in main
//   isTempName(name)                        for the output, every link on the
//                                           way to it and the base: such a
//                                           name would be removed as a leftover
//   removeStaleTemps(output's directory)    unless it is a dry run
//   createTempBeside(output, temp)
//   writeTemp(temp, data, size)             as often as the archive needs
//   commitTempIfUnchanged or                replace_file.h; on any failure
//   commitTempDurablyIfAbsent               before them, discardTemp(temp)
//   keepBackup (backup.h) makes the second temporary, beside the .bak.
//
// Error handling: createTempBeside, reserveTempBeside and writeTemp return
// false with errno set (EMFILE when two temporaries are in use already); a
// temporary that could not be created is not there, one that could not be
// written is, until discardTemp. installTempCleanup, removeStaleTemps and
// discardTemp report nothing: a temporary they cannot remove stays, for a
// later run's removeStaleTemps. Nothing here prints: the callers word their
// messages from errno.
//
// A temporary is named ".vorna-<pid>-<random>.tmp", a name no program of ours
// ever takes for an image or an archive.
// The termination signals that can be handled (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE) remove the current temporary and then end the process by the same
// signal, so that the shell still sees what stopped it. Only SIGKILL (or a
// crash of the machine) can leave one behind, and removeStaleTemps clears
// those away on the next run.

#include <cstddef>
#include <string>

// Installs the handlers that remove the current temporary on SIGINT, SIGTERM,
// SIGHUP and SIGPIPE. A signal that was ignored when the program started
// stays ignored. Call once, before the first temporary is made.
void installTempCleanup();

// Holds `dir` for the rest of the process, as a directory this run writes
// temporaries in; first, if no other run holds it, removes the temporaries
// that runs which are gone left there. Call once per directory.
void removeStaleTemps(const std::string& dir);

// An open temporary file beside a target. At most two exist at a time: an
// archive and the copy that becomes its backup.
struct TempFile {
  std::string target;  // the file it will replace
  std::string path;    // the temporary's own name
  int fd = -1;
  int slot = -1;  // which of the signal handler's entries guards it
};

// Creates an empty temporary in the directory of `target`, readable by its
// owner alone until it is committed. False, with errno set, when the
// directory cannot take a new file.
bool createTempBeside(const std::string& target, TempFile& temp);

// A name for a temporary beside `target`, guarded by the signal handler,
// but no file yet: for one that another call makes (a link). False when two
// temporaries are in use already.
bool reserveTempBeside(const std::string& target, TempFile& temp);

// Writes all of `data` to the temporary. False on any failure (a full disk).
bool writeTemp(TempFile& temp, const void* data, std::size_t size);

// Whether `name` (without a directory) is one this program gives its
// temporaries: a file so named may be removed by any run as a leftover.
bool isTempName(const std::string& name);

// Closes and removes the temporary; the target is left as it was.
void discardTemp(TempFile& temp);

#pragma once
// What the units of files/ share among themselves; nothing outside files/
// includes this. Error handling as in the public headers: bool, or a status,
// with errno set on failure.

#include <sys/stat.h>

#include "files/replace_file.h"
#include "files/temp_file.h"

// temp_file.cpp

// The signal handler no longer removes the temporary: it has its target's
// name now, or is gone.
void forgetTemp(TempFile& temp);

// Closes the temporary, whose name the signal handler still guards. False
// when close fails: it reports what a network file system may only find out
// at the end.
bool closeTemp(TempFile& temp);

// replace_file.cpp

// Whether `found` is the very file `expected` describes. (Windows gives no
// file an inode number: there, any regular file is taken for it.)
bool sameFile(const struct stat& found, const struct stat& expected);

// Gives the temporary the owner and mode of the file it replaces
// (`replaced`; a new file's mode without one), flushes it when `sync` is set
// and closes it. False on any failure.
bool finishTemp(TempFile& temp, bool sync, const struct stat* replaced);

// Gives the finished temporary `temp` its target's name only if that name is
// free, in one step where the system offers one: a rename that never
// replaces, or else a hard link. Where it offers neither, the name is looked
// at just before an ordinary rename.
NewFile placeIfAbsent(TempFile& temp);

// Looks at the target, then renames the finished temporary over it: where
// the system cannot swap two names, an instant remains between the two.
Replaced lookThenRename(TempFile& temp, const struct stat& expected);

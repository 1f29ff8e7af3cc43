/*
 * Two one-line helpers hand a pic's id to say with its line's format.
 */
#include "app/unpack_pass.h"

#include "archive/messages.h"

void sayPicDone(int id) { say("Pics done: %i\n", id); }

void sayPicUnwritable(int id) { say("Unable to write %i.png!\n", id); }

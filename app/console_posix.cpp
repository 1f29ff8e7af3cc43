// The console on Linux and other POSIX systems (see console.h): a terminal
// outlives the programs run in it, so no run waits.

#include "app/console.h"

bool consoleIsOwnWindow() { return false; }

void waitForEnterToClose() {}

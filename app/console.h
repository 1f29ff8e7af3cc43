#pragma once

// A console program that Windows' Explorer starts gets a console window of
// its own, which closes the moment the program ends: what the program said
// ("Pics done", or why it could not) is gone before anyone can read it.
// Such a run says "Press Enter to close this window." on the console and
// waits for Enter before it ends. A run in a console that another process
// shares (a command prompt, a script) or with standard input or output
// redirected ends at once, so that scripts and pipes see only the program's
// own output. CMake builds one side: console_windows.cpp or
// console_posix.cpp, where no window closes with the program and so nothing
// waits.

// Whether this run's console window is its own, to close when it ends. Asked
// at the start of the run, when the processes attached to the console are
// those that started it.
bool consoleIsOwnWindow();

// Says "Press Enter to close this window." on the console (never on
// standard output) and waits until Enter is pressed or the console is gone.
void waitForEnterToClose();

#pragma once

#include "sheet/sheet_options.h"

// Runs vorna-sheet's job: returns the exit status, 0 when the sheet or the
// pics were written, 1 when nothing was (a bad input), 2 for a range that
// makes no sheet. Errors and notes go to standard error, the summary to
// standard output.
int executeSheet(const SheetOptions& options);

#include <cstdio>
#include <string>

#include "app/console.h"
#include "app/standard_descriptors.h"
#include "files/temp_file.h"
#include "sheet/sheet_command.h"
#include "sheet/sheet_messages.h"
#include "sheet/sheet_options.h"

namespace {

// What standard output could not take (a full disk) is a failure too, as for
// the other programs: status 2, though the files were written.
int withOutputChecked(int status) {
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0) return 2;
  return status;
}

int runSheet(int argc, char** argv) {
  fillClosedStandardDescriptors();
  installTempCleanup();
  SheetOptions options;
  std::string error;
  if (!parseSheetArguments(argc, argv, options, error)) {
    std::fputs((sheetLine(error) + sheetUsage).c_str(), stderr);
    return 2;
  }
  switch (options.job) {
    case SheetOptions::Job::help: std::fputs(sheetUsage, stdout); return withOutputChecked(0);
    case SheetOptions::Job::version:
      std::printf("vorna-sheet %s\n", VORNA_VERSION);
      return withOutputChecked(0);
    default: return withOutputChecked(executeSheet(options));
  }
}

}  // namespace

// vorna-sheet join FIRST-LAST ... | vorna-sheet cut SHEET.png FIRST ...
int main(int argc, char** argv) {
  const bool ownWindow = consoleIsOwnWindow();
  const int status = runSheet(argc, argv);
  if (ownWindow) waitForEnterToClose();
  return status;
}

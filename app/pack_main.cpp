#include <cstdio>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/standard_descriptors.h"
#include "files/temp_file.h"
#include "pack/pack_command.h"
#include "pack/pack_messages.h"
#include "pack/pack_options.h"

namespace {

// What standard output could not take (a full disk) is a failure too, as for
// vorna-unpack: status 2, though the archive was written.
int withOutputChecked(int status) {
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0) return 2;
  return status;
}

int runPack(int argc, char** argv) {
  fillClosedStandardDescriptors();
  installTempCleanup();
  PackOptions options;
  std::string error;
  switch (parsePackArguments(argc, argv, options, error)) {
    case Command::help: std::fputs(packUsage, stdout); return withOutputChecked(0);
    case Command::version: std::printf("vorna-pack %s\n", VORNA_VERSION); return withOutputChecked(0);
    case Command::usageError: std::fputs((packUsageLine(error) + packUsage).c_str(), stderr); return 2;
    case Command::pack: break;
  }
  return withOutputChecked(executePack(options));
}

}  // namespace

// vorna-pack [OPTIONS] [DIRECTORY]: packs DIRECTORY/N.png into vorna.spr.
int main(int argc, char** argv) {
  const bool ownWindow = consoleIsOwnWindow();
  const int status = runPack(argc, argv);
  if (ownWindow) waitForEnterToClose();
  return status;
}

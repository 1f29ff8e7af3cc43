#include "app/command_line.h"

#include <cstring>

bool readCommandLine(int argc, char** argv, const char* shortOptions, const option* longOptions,
                     const TakeOption& take, std::vector<std::string>& operands,
                     CommandLineProblem& problem) {
  // Errors are put in the program's own words: getopt_long says nothing, and
  // with a leading ':' tells a missing value apart from an unknown option.
  opterr = 0;
  const std::string options = std::string(":") + shortOptions;
  int code = 0;
  while ((code = getopt_long(argc, argv, options.c_str(), longOptions, nullptr)) != -1) {
    if (code == '?' || code == ':') {
      problem.kind = code == '?' ? CommandLineProblem::unknownOption : CommandLineProblem::missingValue;
      // A short option's letter, or the argument that held the long one
      // (without a value given after '=').
      const char* given = argv[optind - 1];
      const bool isLong = std::strncmp(given, "--", 2) == 0;
      problem.option = isLong || optopt == 0 ? std::string(given, std::strcspn(given, "="))
                                             : std::string("-") + static_cast<char>(optopt);
      return false;
    }
    if (!take(code, optarg)) return false;
  }
  for (int k = optind; k < argc; ++k) operands.emplace_back(argv[k]);
  return true;
}

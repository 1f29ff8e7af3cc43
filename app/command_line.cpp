#include "app/command_line.h"

#include <cstring>

bool readCommandLine(int argc, char** argv, const char* shortOptions, const option* longOptions,
                     const TakeOption& take, std::vector<std::string>& operands,
                     CommandLineProblem& problem) {
  // Errors are put in the program's own words: getopt_long says nothing, and
  // with a leading ':' tells a missing value apart from an unknown option.
  // The leading '-' has it hand over the operands in place (code 1) rather
  // than move them to the end: the argument it reads is then always the one
  // at optind as the call starts, which names the option of a problem.
  opterr = 0;
  const std::string options = std::string("-:") + shortOptions;
  int code = 0;
  for (int at = optind; (code = getopt_long(argc, argv, options.c_str(), longOptions, nullptr)) != -1;
       at = optind) {
    if (code == 1) {
      operands.emplace_back(optarg);
      continue;
    }
    if (code == '?' || code == ':') {
      problem.kind = code == '?' ? CommandLineProblem::unknownOption : CommandLineProblem::missingValue;
      // A short option's letter (it may share its argument with others:
      // -rx), or the long option as given, without a value after '='.
      const char* given = argv[at];
      const bool isLong = std::strncmp(given, "--", 2) == 0;
      // A long option known, given a value it does not take (--compact=yes):
      // glibc's getopt_long names it in optopt, as it does no unknown one;
      // MinGW-w64's takes it for a missing value. Neither is a missing value
      // when one is given after '='.
      if (isLong && std::strchr(given, '=') != nullptr && (code == ':' || optopt != 0)) {
        problem.kind = CommandLineProblem::takesNoValue;
      }
      problem.option = isLong || optopt == 0 ? std::string(given, std::strcspn(given, "="))
                                             : std::string("-") + static_cast<char>(optopt);
      return false;
    }
    if (!take(code, optarg)) return false;
  }
  // The operands after "--".
  for (int k = optind; k < argc; ++k) operands.emplace_back(argv[k]);
  return true;
}

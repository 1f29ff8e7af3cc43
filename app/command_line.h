#pragma once

// The programs' command lines, read the GNU way by getopt_long (glibc's, or
// MinGW-w64's on Windows): options and operands in any order, "--" ending
// the options, --name=value or --name value, -n value or -nvalue, and long
// names cut to any unambiguous start.
//
// Calling sequence: readCommandLine(argc, argv, shortOptions, longOptions,
// take, operands, problem). `take` is called for each option found, with its
// code (getopt_long's) and its value (null for none); the other arguments
// are `operands`, in order.
//
// Error handling: false at the first option getopt_long refuses, with
// `problem` saying which and why, for the program to word; or when `take`
// returns false (it says why itself).

#include <getopt.h>

#include <functional>
#include <string>
#include <vector>

struct CommandLineProblem {
  enum Kind { none, unknownOption, missingValue, takesNoValue } kind = none;
  std::string option;  // as given: "--bogus", "-x", "--output"
};

using TakeOption = std::function<bool(int code, const char* value)>;

bool readCommandLine(int argc, char** argv, const char* shortOptions, const option* longOptions,
                     const TakeOption& take, std::vector<std::string>& operands, CommandLineProblem& problem);

/*
 * Turns vorna-pack's arguments into PackOptions through readCommandLine, which hands each option
 * to the `take` callback and gathers the operands. The callback fills in `options` as they come
 * and records --help or --version in a local command. After a successful read, that command is
 * returned before any operand or option is checked. Otherwise the checks run in order, each only
 * while `error` is still empty, so the first problem found is the one reported.
 */
#include "pack/pack_options.h"

#include <getopt.h>

#include "app/command_line.h"
#include "pack/pack_messages.h"

namespace {

// Codes of the options that have no letter.
enum : int { noBaseCode = 256, compactCode, alphaCutoffCode, opaqueGreyCode, helpCode, versionCode };

// getopt_long needs the all-null entry that ends this table; the codes above 255 cannot clash with
// the short letters in "o:b:n".
constexpr option longOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"base", required_argument, nullptr, 'b'},
    {"no-base", no_argument, nullptr, noBaseCode},
    {"compact", no_argument, nullptr, compactCode},
    {"alpha-cutoff", required_argument, nullptr, alphaCutoffCode},
    {"opaque-grey", no_argument, nullptr, opaqueGreyCode},
    {"dry-run", no_argument, nullptr, 'n'},
    {"help", no_argument, nullptr, helpCode},
    {"version", no_argument, nullptr, versionCode},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

Command parsePackArguments(int argc, char** argv, PackOptions& options, std::string& error) {
  Command command = Command::pack;
  // Returns false only when the alpha cutoff is refused, and parseAlphaCutoff has then written
  // `error` itself; every other option is stored and accepted.
  const TakeOption take = [&](int code, const char* value) {
    switch (code) {
      case 'o': options.output = value; break;
      case 'b': options.base = value; break;
      case 'n': options.dryRun = true; break;
      case noBaseCode: options.noBase = true; break;
      case compactCode: options.compact = true; break;
      case alphaCutoffCode: return parseAlphaCutoff(value, options.alphaCutoff, error);
      case opaqueGreyCode: options.opaqueGrey = true; break;
      case helpCode: command = Command::help; break;
      case versionCode: command = Command::version; break;
      default: break;
    }
    return true;
  };
  std::vector<std::string> operands;
  CommandLineProblem problem;
  if (!readCommandLine(argc, argv, "o:b:n", longOptions, take, operands, problem)) {
    // (A value refused says why itself.)
    if (problem.kind != CommandLineProblem::none) {
      // Any problem kind other than the two named is reported as a missing value; the option's
      // text fills the message's single "{}".
      const PackText text = problem.kind == CommandLineProblem::unknownOption  ? PackText::unknownOption
                            : problem.kind == CommandLineProblem::takesNoValue ? PackText::takesNoValue
                                                                               : PackText::needsValue;
      error = packText(text, {problem.option});
    }
    return Command::usageError;
  }
  // --help and --version win over everything else, as they always do.
  if (command != Command::pack) return command;
  // With two or more operands, `directory` stays unset and the result is a usage error; with none,
  // `directory` stays absent.
  if (operands.size() > 1) error = packText(PackText::twoDirectories);
  if (operands.size() == 1) options.directory = operands[0];
  if (error.empty() && options.noBase && options.base) error = packText(PackText::baseAndNoBase);
  // An empty name given to -o or -b, as in "-o ''", is refused here rather than when the file is
  // opened.
  if (error.empty() &&
      ((options.output && options.output->empty()) || (options.base && options.base->empty()))) {
    error = packText(PackText::emptyFileName);
  }
  return error.empty() ? Command::pack : Command::usageError;
}

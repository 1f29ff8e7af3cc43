/*
 * Parses vorna-sheet's arguments into `SheetOptions`. `readCommandLine` hands each option to a
 * callback, which records its code in order and fills its field. Then `--help` or `--version` end
 * the parse, the first operand picks the job, options that belong to the other job are refused,
 * and `readOperands` reads the range or the sheet and first pic, plus an optional directory.
 */
#include "sheet/sheet_options.h"

#include <getopt.h>

#include <vector>

#include "app/command_line.h"
#include "archive/archive_layout.h"
#include "convert/sheet_layout.h"
#include "sheet/sheet_messages.h"

namespace {

// Long-only codes start at 256 so they can never equal a short option's character code such as
// 'c'.
enum : int { skipEmptyCode = 256, alphaCutoffCode, helpCode, versionCode };

// The null entry ends the table for getopt; the lookup for `notForJob` also walks this table by
// code.
constexpr option longOptions[] = {
    {"columns", required_argument, nullptr, 'c'},
    {"reverse", no_argument, nullptr, 'r'},
    {"output", required_argument, nullptr, 'o'},
    {"skip-empty", no_argument, nullptr, skipEmptyCode},
    {"alpha-cutoff", required_argument, nullptr, alphaCutoffCode},
    {"help", no_argument, nullptr, helpCode},
    {"version", no_argument, nullptr, versionCode},
    {nullptr, 0, nullptr, 0},
};

// A number from `least` to `most` in decimal digits alone.
bool readNumber(const std::string& text, int least, int most, int& number) {
  // At most five digits keeps `stoi` within int (99999 at most) and it never throws, since the
  // text is nonempty and all digits.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  number = std::stoi(text);
  return number >= least && number <= most;
}

// FIRST-LAST, both pics, FIRST at most LAST, at most a full sheet of them.
bool readRange(const std::string& text, SheetOptions& options, std::string& error) {
  // For example, "100-103" gives first 100 and last 103. "103-100" fails because LAST's least is
  // FIRST, and "-3" and "5-" fail on an empty number.
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos || !readNumber(text.substr(0, dash), 1, mostPics, options.first) ||
      !readNumber(text.substr(dash + 1), options.first, mostPics, options.last)) {
    error = sheetText(SheetText::notARange, {text});
    return false;
  }
  // Counts inclusively, so 1-4096 passes and 1-4097 is one pic too many.
  if (options.last - options.first + 1 > mostSheetTiles * mostSheetTiles) {
    error = sheetText(SheetText::rangeTooLong, {std::to_string(options.first), std::to_string(options.last)});
    return false;
  }
  return true;
}

// The operands after the job's name: join's range, cut's sheet and first
// pic, and the directory.
bool readOperands(const std::vector<std::string>& operands, SheetOptions& options, std::string& error) {
  // `operands[0]` is the job's own name, so join needs two operands and cut three. One more is
  // taken as the directory.
  const bool join = options.job == SheetOptions::Job::join;
  const std::size_t needed = join ? 2 : 3;
  if (operands.size() < needed || operands.size() > needed + 1) {
    error = sheetText(join ? SheetText::joinOperands : SheetText::cutOperands);
    return false;
  }
  if (operands.size() > needed) options.directory = operands.back();
  if (join) return readRange(operands[1], options, error);
  options.sheet = operands[1];
  if (!readNumber(operands[2], 1, mostPics, options.first)) {
    error = sheetText(SheetText::notAFirstPic, {operands[2]});
    return false;
  }
  return true;
}

}  // namespace

bool parseSheetArguments(int argc, char** argv, SheetOptions& options, std::string& error) {
  bool help = false;
  bool version = false;
  // Kept in the order given, so a `notForJob` error names the first misplaced option.
  std::vector<int> given;  // the codes of the options given
  const TakeOption take = [&](int code, const char* value) {
    given.push_back(code);
    switch (code) {
      case 'c':
        if (!readNumber(value, 1, mostSheetTiles, options.columns)) {
          error = sheetText(SheetText::badColumns, {value});
          return false;
        }
        break;
      case 'r': options.reverse = true; break;
      case 'o': options.output = value; break;
      case skipEmptyCode: options.skipEmpty = true; break;
      // Returns the parser's verdict at once. On failure that parser is relied on to have set
      // `error`.
      case alphaCutoffCode: return parseAlphaCutoff(value, options.alphaCutoff, error);
      case helpCode: help = true; break;
      case versionCode: version = true; break;
      default: break;
    }
    return true;
  };
  std::vector<std::string> operands;
  CommandLineProblem problem;
  // A false result with no problem kind means `take` refused a value and has already set `error`.
  if (!readCommandLine(argc, argv, "c:ro:", longOptions, take, operands, problem)) {
    if (problem.kind != CommandLineProblem::none) {
      const SheetText text = problem.kind == CommandLineProblem::unknownOption  ? SheetText::unknownOption
                             : problem.kind == CommandLineProblem::takesNoValue ? SheetText::takesNoValue
                                                                                : SheetText::needsValue;
      error = sheetText(text, {problem.option});
    }
    return false;
  }
  // `--help` wins over `--version`. Both skip every operand and job check.
  if (help || version) {
    options.job = help ? SheetOptions::Job::help : SheetOptions::Job::version;
    return true;
  }
  if (operands.empty() || (operands[0] != "join" && operands[0] != "cut")) {
    error = operands.empty() ? sheetText(SheetText::noJob) : sheetText(SheetText::unknownJob, {operands[0]});
    return false;
  }
  options.job = operands[0] == "join" ? SheetOptions::Job::join : SheetOptions::Job::cut;
  // Each job has options of its own; --reverse is both's.
  const bool join = options.job == SheetOptions::Job::join;
  for (const int code : given) {
    const bool joinOnly = code == 'c' || code == 'o';
    const bool cutOnly = code == skipEmptyCode || code == alphaCutoffCode;
    if ((join && cutOnly) || (!join && joinOnly)) {
      const option* named = longOptions;
      while (named->val != code) ++named;
      error = sheetText(SheetText::notForJob, {std::string("--") + named->name, operands[0]});
      return false;
    }
  }
  // An empty `-o` is refused as a bad join command line rather than treated as no output.
  if (join && options.output && options.output->empty()) {
    error = sheetText(SheetText::joinOperands);
    return false;
  }
  return readOperands(operands, options, error);
}

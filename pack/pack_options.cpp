#include "pack/pack_options.h"

#include "pack/pack_messages.h"

namespace {

// "--name=value" or "--name value" / "-n value": the value, or nullopt when
// `arg` is not this option. `i` moves past a separate value.
std::optional<std::string> valueOf(const std::vector<std::string>& args, std::size_t& i,
                                   const std::string& shortName, const std::string& longName,
                                   std::string& error) {
  const std::string& arg = args[i];
  if (arg.rfind(longName + "=", 0) == 0) return arg.substr(longName.size() + 1);
  if (arg != longName && (shortName.empty() || arg != shortName)) return std::nullopt;
  if (i + 1 >= args.size()) {
    error = packText(PackText::needsValue, {arg});
    return std::string();
  }
  return args[++i];
}

}  // namespace

Command parsePackArguments(const std::vector<std::string>& args, PackOptions& options, std::string& error) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size() && error.empty(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (options.directory) {
        error = packText(PackText::twoDirectories);
      } else {
        options.directory = arg;
      }
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help") {
      return Command::help;
    } else if (arg == "--version") {
      return Command::version;
    } else if (arg == "--no-base") {
      options.noBase = true;
    } else if (arg == "--compact") {
      options.compact = true;
    } else if (arg == "-n" || arg == "--dry-run") {
      options.dryRun = true;
    } else if (auto output = valueOf(args, i, "-o", "--output", error)) {
      options.output = *output;
    } else if (auto base = valueOf(args, i, "-b", "--base", error)) {
      options.base = *base;
    } else if (auto cutoff = valueOf(args, i, "", "--alpha-cutoff", error)) {
      // (A failed parse says why in `error`.)
      if (error.empty()) parseAlphaCutoff(*cutoff, options.alphaCutoff, error);
    } else {
      error = packText(PackText::unknownOption, {arg});
    }
  }
  if (error.empty() && options.noBase && options.base) error = packText(PackText::baseAndNoBase);
  if (error.empty() &&
      ((options.output && options.output->empty()) || (options.base && options.base->empty()))) {
    error = packText(PackText::emptyFileName);
  }
  return error.empty() ? Command::pack : Command::usageError;
}

#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/uuid.hpp"
#include "brisvan-agent/cli.hpp"
#include "brisvan-agent/os_text.hpp"

namespace brisvan::agent {

// A value as its argument's kind gives it: Text, Path, Uuid.
using ArgValue = std::variant<std::string, std::filesystem::path, Uuid>;

struct ParsedArgs {
  std::string subcommand;  // empty when none was given
  // By argument id; the top level's global values land here whichever command took them.
  std::map<std::string, std::vector<ArgValue>, std::less<>> values;
};

// Parsing ended the run: help or version (status 0, the text for standard output) or
// a usage error (status 2, the text for standard error).
struct CliExit {
  int status;
  std::string text;

  bool operator==(const CliExit&) const = default;
};

inline constexpr int USAGE_ERROR_STATUS = 2;

// Parses args, the program's own path first (never looked at), against cli. Besides
// cli's arguments it knows -h and --help on every command, -V and --version on the
// top level, "--" before positional values, "--name=value", and the help subcommand.
std::variant<ParsedArgs, CliExit> parse_args(const CommandDef& cli, std::span<const OsString> args);

}  // namespace brisvan::agent

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisvan::agent {

inline constexpr std::string_view PROGRAM_NAME = "brisvan";
inline constexpr std::string_view PROGRAM_VERSION = "0.1.0";

// What an argument's value is turned into while parsing.
enum class ValueKind {
  Text,  // valid Unicode only
  Path,  // any system string, not empty
  Uuid,
};

// One argument of a command. Options are long only and take one value each.
struct ArgDef {
  std::string id;  // snake_case; the long name is the id with "-" for "_"
  ValueKind kind = ValueKind::Text;
  bool required = false;
  bool positional = false;  // collects every positional value, one or more
  bool global = false;      // accepted on the subcommands as well
};

// "--save-to" for the id save_to.
std::string long_name(const ArgDef& arg);
// "SAVE_TO" for the id save_to.
std::string value_name(const ArgDef& arg);

struct CommandDef {
  std::string name;
  std::string version;  // the top level's only
  std::vector<ArgDef> args;
  std::vector<CommandDef> subcommands;

  const CommandDef* find_subcommand(std::string_view name) const;
};

// The program's command line: the top level with the global --state.
CommandDef build_cli();
// cli with install, run, enroll and queue, in this order.
CommandDef add_subcommands(CommandDef cli);

}  // namespace brisvan::agent

/*
 * Describes the command line as plain data, which other code can walk to parse arguments or print
 * help. build_cli makes the top level and passes it through add_subcommands, which appends to the
 * list in the order of its calls. Spellings are derived from the argument ids, so an id is written
 * once.
 */
#include "brisvan-agent/cli.hpp"

#include <algorithm>

namespace brisvan::agent {

std::string long_name(const ArgDef& arg) {
  std::string name = "--" + arg.id;
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string value_name(const ArgDef& arg) {
  std::string name = arg.id;
  // Changes ASCII letters only, whatever the locale, and leaves the underscore: save_to becomes
  // SAVE_TO.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return name;
}

// The match is exact and minds letter case. The pointer leads into subcommands and holds only
// while that list is unchanged; nullptr means no such name.
const CommandDef* CommandDef::find_subcommand(std::string_view wanted) const {
  for (const auto& sub : subcommands) {
    if (sub.name == wanted) return &sub;
  }
  return nullptr;
}

namespace {

ArgDef option(std::string id, ValueKind kind, bool required) {
  ArgDef arg;
  arg.id = std::move(id);
  arg.kind = kind;
  arg.required = required;
  return arg;
}

CommandDef command(std::string name, std::vector<ArgDef> args = {}) {
  CommandDef def;
  def.name = std::move(name);
  def.args = std::move(args);
  return def;
}

}  // namespace

CommandDef build_cli() {
  CommandDef cli = command(std::string(PROGRAM_NAME));
  cli.version = std::string(PROGRAM_VERSION);
  ArgDef state = option("state", ValueKind::Path, false);
  // Lets the option stand on either side of the subcommand, as in "--state X run" and "run --state
  // X".
  state.global = true;
  cli.args.push_back(std::move(state));
  return add_subcommands(std::move(cli));
}

CommandDef add_subcommands(CommandDef cli) {
  ArgDef paths = option("paths", ValueKind::Path, true);
  paths.positional = true;
  cli.subcommands.push_back(command("install"));
  cli.subcommands.push_back(command("run"));
  cli.subcommands.push_back(command("enroll", {option("site", ValueKind::Text, true),
                                               option("name", ValueKind::Text, true),
                                               option("save_to", ValueKind::Path, true),
                                               option("code_file", ValueKind::Path, true)}));
  cli.subcommands.push_back(command("queue", {option("to", ValueKind::Uuid, true), std::move(paths)}));
  return cli;
}

}  // namespace brisvan::agent

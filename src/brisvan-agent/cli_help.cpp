/*
 * Builds the help, version and usage error texts from the command definitions, so an argument
 * added there shows up here by itself. A null sub selects the top level. Usage lines and option
 * rows share display_name for the spelling of an argument, and section lays out each list. What
 * the parser handles without a definition, such as help and version, is added by hand.
 */
#include "brisvan-agent/cli_help.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace brisvan::agent {
namespace {

constexpr std::string_view HELP_ABOUT = "Print this message or the help of the given subcommand(s)";

using Rows = std::vector<std::pair<std::string, std::string>>;

// One section of rows, the second column aligned; rows without a second column
// get no trailing blanks.
std::string section(std::string_view heading, const Rows& rows) {
  std::size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  std::string out = std::string(heading) + ":\n";
  for (const auto& [left, right] : rows) {
    out += left;
    // Pads to the longest left column plus two blanks. At the top level "      --state <STATE>"
    // sets the width to 21, so "  -h, --help" with its 12 characters gets 21 - 12 + 2 = 11 blanks.
    if (!right.empty()) out += std::string(width - left.size() + 2, ' ') + right;
    out += '\n';
  }
  return out;
}

// Six blanks take the room of "  -h, ", so that long names line up under "--help".
std::string option_row(const ArgDef& arg) { return "      " + display_name(arg); }

// The arguments that a command accepts, its own first, then the top level's globals.
std::vector<const ArgDef*> accepted_args(const CommandDef& cli, const CommandDef* sub) {
  std::vector<const ArgDef*> args;
  if (sub) {
    for (const auto& arg : sub->args) args.push_back(&arg);
  }
  for (const auto& arg : cli.args) {
    // The top level shows all its own arguments; a subcommand takes over just the global ones, in
    // step with the parser's lookup.
    if (!sub || arg.global) args.push_back(&arg);
  }
  return args;
}

}  // namespace

std::string display_name(const ArgDef& arg) {
  if (arg.positional) return "<" + value_name(arg) + ">...";
  return long_name(arg) + " <" + value_name(arg) + ">";
}

std::string usage_line(const CommandDef& cli, const CommandDef* sub) {
  if (!sub) return cli.name + " [OPTIONS] [COMMAND]";
  std::string line = cli.name + " " + sub->name + " [OPTIONS]";
  // Two passes put required options before positional values in whatever order they were defined:
  // queue gives "brisvan queue [OPTIONS] --to <TO> <PATHS>...". Options that may be left out are
  // covered by "[OPTIONS]".
  for (const auto& arg : sub->args) {
    if (arg.required && !arg.positional) line += " " + display_name(arg);
  }
  for (const auto& arg : sub->args) {
    if (arg.positional) line += " " + display_name(arg);
  }
  return line;
}

std::string help_usage_line(const CommandDef& cli) { return cli.name + " help [COMMAND]"; }

std::string help_text(const CommandDef& cli, const CommandDef* sub) {
  std::string out = "Usage: " + usage_line(cli, sub) + "\n\n";
  if (!sub) {
    Rows commands;
    for (const auto& command : cli.subcommands) commands.emplace_back("  " + command.name, "");
    // The parser handles help itself, so it is not among the subcommands and needs its own row.
    commands.emplace_back("  help", std::string(HELP_ABOUT));
    out += section("Commands", commands) + "\n";
  } else {
    Rows positionals;
    for (const auto& arg : sub->args) {
      if (arg.positional) positionals.emplace_back("  " + display_name(arg), "");
    }
    // A command without positional values, such as enroll, gets no "Arguments" heading.
    if (!positionals.empty()) out += section("Arguments", positionals) + "\n";
  }
  Rows options;
  for (const ArgDef* arg : accepted_args(cli, sub)) {
    if (!arg->positional) options.emplace_back(option_row(*arg), "");
  }
  // These two have no ArgDef either. Version is listed for the top level only, because the parser
  // refuses it after a subcommand.
  options.emplace_back("  -h, --help", "Print help");
  if (!sub) options.emplace_back("  -V, --version", "Print version");
  out += section("Options", options);
  return out;
}

std::string help_command_help_text(const CommandDef& cli) {
  return std::string(HELP_ABOUT) + "\n\nUsage: " + help_usage_line(cli) + "\n\n" +
         section("Arguments", {{"  [COMMAND]", "Print help for the subcommand"}});
}

std::string version_text(const CommandDef& cli) { return cli.name + " " + cli.version + "\n"; }

// The message goes in as it is and may span lines, as the list of missing arguments does.
std::string usage_error_text(std::string_view message, std::string_view usage) {
  return "error: " + std::string(message) + "\n\nUsage: " + std::string(usage) +
         "\n\nFor more information, try '--help'.\n";
}

}  // namespace brisvan::agent

/*
 * Turns the parser's map of ids and values into the typed Options. An early exit from the parser
 * is passed straight back; otherwise the state path and the subcommand are filled in. The ids and
 * value types asked for here must match those that build_cli() declares.
 */
#include "brisvan-agent/options.hpp"

#include "brisvan-agent/cli.hpp"

namespace brisvan::agent {
namespace {

// Only for values the parser guarantees: a missing id or another type throws, and an empty list is
// undefined behaviour. The reference points into parsed.
template <class T>
const T& one(const ParsedArgs& parsed, const char* id) {
  return std::get<T>(parsed.values.at(id).front());
}

AgentCommand command_of(const ParsedArgs& parsed) {
  if (parsed.subcommand == "install") return {AgentCommand::Install{}};
  if (parsed.subcommand == "run") return {AgentCommand::Run{}};
  if (parsed.subcommand == "enroll") {
    return {AgentCommand::Enroll{
        .site = one<std::string>(parsed, "site"),
        .name = one<std::string>(parsed, "name"),
        .save_to = one<std::filesystem::path>(parsed, "save_to"),
        .code_file = one<std::filesystem::path>(parsed, "code_file"),
    }};
  }
  // Every other subcommand name ends up here as queue, so a new one needs its own branch above.
  AgentCommand::Queue queue{.to = one<Uuid>(parsed, "to"), .paths = {}};
  for (const auto& value : parsed.values.at("paths")) queue.paths.push_back(std::get<std::filesystem::path>(value));
  return {std::move(queue)};
}

}  // namespace

std::variant<Options, CliExit> parse_options(std::span<const OsString> args) {
  static const CommandDef cli = build_cli();
  auto parsed = parse_args(cli, args);
  if (auto* exit = std::get_if<CliExit>(&parsed)) return std::move(*exit);
  const auto& matches = std::get<ParsedArgs>(parsed);
  Options options;
  if (auto it = matches.values.find("state"); it != matches.values.end()) {
    options.state = std::get<std::filesystem::path>(it->second.front());
  }
  if (!matches.subcommand.empty()) options.command = command_of(matches);
  return options;
}

}  // namespace brisvan::agent

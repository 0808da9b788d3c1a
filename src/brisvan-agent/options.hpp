#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/uuid.hpp"
#include "brisvan-agent/cli_parser.hpp"
#include "brisvan-agent/os_text.hpp"

namespace brisvan::agent {

// One subcommand of the command line with its values.
struct AgentCommand {
  struct Install {
    bool operator==(const Install&) const = default;
  };
  struct Run {
    bool operator==(const Run&) const = default;
  };
  struct Enroll {
    std::string site;
    std::string name;
    std::filesystem::path save_to;
    std::filesystem::path code_file;
    bool operator==(const Enroll&) const = default;
  };
  struct Queue {
    Uuid to;
    std::vector<std::filesystem::path> paths;  // as given, at least one
    bool operator==(const Queue&) const = default;
  };

  std::variant<Install, Run, Enroll, Queue> value;

  bool operator==(const AgentCommand&) const = default;
};

// The parsed command line. No command means install.
struct Options {
  std::optional<std::filesystem::path> state;  // used as written, relative or not
  std::optional<AgentCommand> command;

  bool operator==(const Options&) const = default;
};

// Parses the process arguments, the program's own path first, against build_cli().
std::variant<Options, CliExit> parse_options(std::span<const OsString> args);

}  // namespace brisvan::agent

#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "brisvan-agent/entry_mode.hpp"
#include "brisvan-agent/local_network_mode.hpp"
#include "brisvan-agent/options.hpp"

namespace {

using namespace brisvan::agent;

void write(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

const char* command_name(const Options& options) {
  if (!options.command) return "install";
  return std::visit(
      [](const auto& command) -> const char* {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, AgentCommand::Install>) return "install";
        if constexpr (std::is_same_v<T, AgentCommand::Run>) return "run";
        if constexpr (std::is_same_v<T, AgentCommand::Enroll>) return "enroll";
        return "queue";
      },
      options.command->value);
}

[[noreturn]] void not_built(const char* what) { throw brisvan::Error(std::string(what) + " is not available yet"); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<OsString> args;
  for (int i = 0; i < argc; ++i) args.push_back(std::filesystem::path(argv[i]).native());

  switch (choose_entry_mode(args)) {
    case EntryMode::LocalNetwork:
      return run_local_network_mode([]() -> std::filesystem::path { not_built("The program's own path"); },
                                    [](const std::string&) -> std::uint32_t { not_built("PowerShell"); });
    case EntryMode::UrlAction:
      write(stderr, "URL actions are not available yet\n");
      return 1;
    case EntryMode::CommandLine:
      break;
  }

  auto parsed = parse_options(args);
  if (auto* exit = std::get_if<CliExit>(&parsed)) {
    write(exit->status == 0 ? stdout : stderr, exit->text);
    return exit->status;
  }
  write(stderr, std::string("The ") + command_name(std::get<Options>(parsed)) + " command is not available yet\n");
  return 1;
}

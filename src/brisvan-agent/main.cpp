#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "brisvan-agent/entry_mode.hpp"
#include "brisvan-agent/local_network_mode.hpp"
#include "brisvan-agent/options.hpp"
#include "platform/executable.hpp"
#include "platform/powershell.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  std::vector<OsString> args;
  for (int i = 0; i < argc; ++i) args.push_back(std::filesystem::path(argv[i]).native());

  switch (choose_entry_mode(args)) {
    case EntryMode::LocalNetwork:
      return run_local_network_mode([] { return brisvan::platform::current_executable(); },
                                    [](const std::string& script) { return brisvan::platform::run_powershell(script); });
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

/*
 * Takes the program from its arguments to an exit status. Local network mode is handed off at once
 * and needs no state folder. The other modes first get the folder created, then run either the
 * parsed command or the URL action. An exception from that work is kept, written to the log in the
 * folder and, for some modes, shown in a message box.
 */
#include "brisvan-agent/app.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "brisvan-agent/commands.hpp"
#include "brisvan-agent/entry_mode.hpp"
#include "brisvan-agent/local_network_mode.hpp"
#include "brisvan-agent/message.hpp"
#include "brisvan-agent/options.hpp"
#include "brisvan-agent/state_folder.hpp"
#include "brisvan-agent/url_action.hpp"
#include "platform/executable.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/powershell.hpp"

namespace brisvan::agent {

namespace {

void write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The state folder, created; none after telling why it cannot be.
std::optional<std::filesystem::path> create_state_dir(const std::optional<std::filesystem::path>& state) {
  try {
    std::filesystem::path state_dir = settle_state_dir(state);
    platform::create_directory_all(state_dir);
    return state_dir;
  } catch (const std::exception& e) {
    write(stderr, "Could not create application state: " + std::string(e.what()) + "\n");
    return std::nullopt;
  }
}

}  // namespace

boost::asio::awaitable<int> app_main(std::vector<OsString> args) {
  const EntryMode mode = choose_entry_mode(args);
  if (mode == EntryMode::LocalNetwork) {
    co_return run_local_network_mode([] { return platform::current_executable(); },
                                     [](const std::string& script) { return platform::run_powershell(script); });
  }

  // Stays empty unless the mode is CommandLine; further down, an empty command means the URL
  // action.
  std::optional<AgentCommand> command;
  std::optional<std::filesystem::path> state;
  if (mode == EntryMode::CommandLine) {
    auto parsed = parse_options(args);
    if (auto* exit = std::get_if<CliExit>(&parsed)) {
      write(exit->status == 0 ? stdout : stderr, exit->text);
      co_return exit->status;
    }
    auto& options = std::get<Options>(parsed);
    state = std::move(options.state);
    // A command line without a subcommand means install.
    command = options.command ? std::move(*options.command) : AgentCommand{AgentCommand::Install{}};
  }

  // This comes before the work because failures are logged in this folder; its own failure can
  // therefore only go to standard error.
  const std::optional<std::filesystem::path> state_dir = create_state_dir(state);
  if (!state_dir) co_return 1;

  // Settled here because the command is moved away when it runs.
  const bool report_in_message_box = !command || std::holds_alternative<AgentCommand::Install>(command->value);
  std::exception_ptr failure;
  try {
    if (command) {
      co_await run_command(std::move(*command), *state_dir);
    } else {
      // Relies on the mode choice for args[1] being there and readable as UTF-8.
      co_await run_url_action(*utf8_of(args[1]), *state_dir);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return 0;

  // The log gets the whole chain of causes, the message box just the outermost message. Logging
  // goes first, so a box that cannot be shown loses nothing.
  platform::append_log(*state_dir, error_chain(failure));
  if (report_in_message_box) {
    try {
      show_message(outermost_message(failure), platform::MessageLevel::Error);
    } catch (const std::exception&) {
      // The log holds the error already; there is nowhere else to show it.
    }
  }
  co_return 1;
}

}  // namespace brisvan::agent

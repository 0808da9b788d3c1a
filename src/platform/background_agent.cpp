/*
 * Builds the agent's argument list and passes it to start_detached, so both functions describe the
 * same command.
 */
#include "platform/background_agent.hpp"

namespace brisvan::platform {

Command agent_run_command(const std::filesystem::path& program,
                          const std::optional<std::filesystem::path>& state_dir) {
  Command command{program, {}};
  // This assignment replaces the whole list, so it must come before "run" is appended.
  if (state_dir) command.args = {"--state", *state_dir};
  command.args.push_back("run");
  return command;
}

void start_background_agent(const std::filesystem::path& program,
                            const std::optional<std::filesystem::path>& state_dir) {
  start_detached(agent_run_command(program, state_dir));
}

}  // namespace brisvan::platform

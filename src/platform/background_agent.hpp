#pragma once

#include <filesystem>
#include <optional>

#include "platform/process.hpp"

namespace brisvan::platform {

// The agent's run command: `program run`, or `program --state <state_dir> run`
// for an agent on a state folder other than the default one (callers pass it
// absolute, since the agent may start in another current folder).
Command agent_run_command(const std::filesystem::path& program,
                          const std::optional<std::filesystem::path>& state_dir = std::nullopt);

// Starts that command on its own and does not wait for it; success once the
// process exists, else the system's error.
void start_background_agent(const std::filesystem::path& program,
                            const std::optional<std::filesystem::path>& state_dir = std::nullopt);

}  // namespace brisvan::platform

#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>

#include "brisvan-agent/options.hpp"

namespace brisvan::agent {

// Carries out one command against the settled, existing state folder.
boost::asio::awaitable<void> run_command(AgentCommand command, std::filesystem::path state_dir);

}  // namespace brisvan::agent

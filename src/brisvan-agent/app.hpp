#pragma once

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "brisvan-agent/os_text.hpp"

namespace brisvan::agent {

// The whole program after the runtime is built: picks the mode from the process
// arguments (the program's own path first), settles and creates the state folder,
// runs the URL action or the command and reports a failure in agent.log, and in a
// message box for URL actions and install. Returns the exit status: 0, 1 when the
// work failed, 2 for a usage error.
boost::asio::awaitable<int> app_main(std::vector<OsString> args);

}  // namespace brisvan::agent

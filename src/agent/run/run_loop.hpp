#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/records/config.hpp"
#include "agent/run/outbox.hpp"
#include "agent/run/run_state.hpp"
#include "agent/run/service_session.hpp"

namespace brisvan::run {

inline constexpr std::uint64_t RECONNECT_INITIAL_DELAY = 1;
inline constexpr std::uint64_t RECONNECT_MAX_DELAY = 12;
inline constexpr const char* REMOVED_MESSAGE = "This Windows agent was removed. Pair it again in Settings.";

struct ConnectionSetup {
  ServiceSessionSetup session;
  // One step of the back-off: the waits between sessions are 1, 2, 4, 8, 12 of these.
  std::chrono::steady_clock::duration backoff_unit = std::chrono::seconds(1);
};

struct RunSetup {
  ConnectionSetup connection;
  OutboxSetup outbox;
};

// The agent's own setup: the real outgoing transfer and incoming sessions.
RunSetup agent_run_setup();

// The service's socket address: the first "http" of the site becomes "ws" (so
// https becomes wss), then "/api/socket".
std::string socket_url(const records::Config& config);

// Keeps a service session going, one after the other: after a failed session
// (logged as "Directory connection: <error>") it waits 1, 2, 4, 8, then 12 s,
// after a cleanly ended one 1 s; the run tables are cleared before every wait.
// It only ends when the service says that this agent was removed, with
// Error(REMOVED_MESSAGE). Must run on a strand.
boost::asio::awaitable<void> connection_loop(std::shared_ptr<AgentShared> shared, ConnectionSetup setup);

// The connection loop and the outbox loop side by side on the caller's strand,
// until one of them ends; the other is then cancelled and waited for, and the
// error of the first is thrown. It never returns normally.
boost::asio::awaitable<void> run_loop(std::shared_ptr<AgentShared> shared, RunSetup setup);

}  // namespace brisvan::run

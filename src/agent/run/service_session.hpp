#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "agent/records/signal.hpp"
#include "agent/run/run_state.hpp"
#include "agent/service/service_link.hpp"
#include "agent/service/websocket_link.hpp"
#include "base/uuid.hpp"

namespace brisvan::run {

// How a service session ended when it did not fail.
enum class SessionOutcome { Reconnect, Removed };

inline constexpr std::chrono::seconds IDLE_TIMEOUT{70};
inline constexpr std::chrono::seconds SEND_TIMEOUT{10};

struct SessionLimits {
  // Longest wait of one round for anything from the socket or the queue.
  std::chrono::steady_clock::duration idle_timeout = IDLE_TIMEOUT;
  // Limit of each write in the loop; the login write has none.
  std::chrono::steady_clock::duration send_timeout = SEND_TIMEOUT;
};

// The tasks of the incoming transfer sessions that offers start. Each is given a
// reference to the run state, the offer, the offering device and the signalling
// session; the service session runs it detached on a strand of its own, holding
// one incoming-session permit until the task ends, however it ends.
struct IncomingSessionStarters {
  std::function<boost::asio::awaitable<void>(std::shared_ptr<AgentShared> shared, records::LocalOffer offer,
                                             Uuid from, Uuid session)>
      lan;
  std::function<boost::asio::awaitable<void>(std::shared_ptr<AgentShared> shared, std::string sdp, bool relay,
                                             Uuid from, Uuid session)>
      webrtc;
};

struct ServiceSessionSetup {
  // Opens the socket, within its own connect limit.
  service::ServiceConnector connect = service::websocket_connector();
  IncomingSessionStarters incoming;
  SessionLimits limits;
};

// One session with the service, from the connect to the end of the connection:
// logs in, publishes the sender of its outgoing queue at `ready`, writes queued
// messages and dispatches the service's events into the run state. It returns how
// the connection ended, or fails with the error that ended it; it writes no log
// line, never retries and leaves the clean-up of the run tables to its caller.
// Must run on a strand.
boost::asio::awaitable<SessionOutcome> run_service_session(std::shared_ptr<AgentShared> shared,
                                                           std::string socket_url, ServiceSessionSetup setup);

}  // namespace brisvan::run

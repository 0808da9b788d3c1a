#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <vector>

#include "agent/records/ice_server.hpp"
#include "agent/rtc/peer_connection.hpp"
#include "agent/run/run_state.hpp"

namespace brisvan::run {

// Where a WebRTC link gets its ICE servers: the service's list in the run, a
// fixed one in tests and in the probe.
using IceServerSource = std::function<boost::asio::awaitable<std::vector<records::IceServer>>(AgentShared&)>;

// GET /api/ice through the run's HTTP client, anew for every call.
boost::asio::awaitable<std::vector<records::IceServer>> service_ice_servers(AgentShared& shared);

// Always the same list.
IceServerSource fixed_ice_servers(std::vector<records::IceServer> servers);

// Builds each peer connection from the servers and the relay flag; the run
// always uses rtc::build_peer_connection, tests narrow what the stack may use.
using PeerConnectionBuilder = std::function<boost::asio::awaitable<rtc::PeerConnectionPtr>(
    std::vector<records::IceServer> servers, bool relay)>;

}  // namespace brisvan::run

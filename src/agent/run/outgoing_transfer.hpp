#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <vector>

#include "agent/lan/lan_accept.hpp"
#include "agent/records/activity.hpp"
#include "agent/records/ice_server.hpp"
#include "agent/rtc/data_channel_link.hpp"
#include "agent/rtc/peer_connection.hpp"
#include "agent/run/rtc_setup.hpp"
#include "agent/run/run_state.hpp"
#include "transfer/prepared.hpp"
#include "transfer/sender.hpp"

namespace brisvan::run {

inline constexpr std::chrono::seconds ANSWER_TIMEOUT{18};
inline constexpr std::chrono::seconds FIRST_ATTEMPT_OPEN_TIMEOUT{5};
inline constexpr std::chrono::seconds CHANNEL_OPEN_TIMEOUT{18};

struct OutgoingLimits {
  lan::LanAcceptLimits lan_accept;
  // From the queued offer until the answer must be there.
  std::chrono::steady_clock::duration answer_timeout = ANSWER_TIMEOUT;
  // Open wait of the attempt without relay when a relay attempt follows.
  std::chrono::steady_clock::duration first_attempt_open = FIRST_ATTEMPT_OPEN_TIMEOUT;
  std::chrono::steady_clock::duration channel_open = CHANNEL_OPEN_TIMEOUT;
  std::chrono::steady_clock::duration gather_timeout = rtc::ICE_GATHER_TIMEOUT;
  rtc::LinkLimits link;
  transfer::SendLimits send;
};

struct OutgoingSetup {
  IceServerSource ice_servers = service_ice_servers;
  PeerConnectionBuilder build_peer = rtc::build_peer_connection;
  OutgoingLimits limits;
};

// Whether a URL of the list begins "turn:" (so "turns:" does not count).
bool has_turn(const std::vector<records::IceServer>& servers);

// Delivers one prepared send to the device `activity.peer`: over the LAN when it
// is an online Windows agent that reaches this PC, else over WebRTC, without
// relay first and with relay when the list has a TURN server; then the sender
// protocol over the first link that comes up. `activity` is the caller's record:
// it comes back with the route and the last done and total. A refusal by the
// receiver is transfer::Refused; no other link is tried after a link came up.
boost::asio::awaitable<void> run_outgoing_transfer(AgentShared& shared, const transfer::Prepared& prepared,
                                                   records::Activity& activity, OutgoingSetup setup = {});

}  // namespace brisvan::run

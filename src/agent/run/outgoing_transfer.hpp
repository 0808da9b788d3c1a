#pragma once

#include <boost/asio/awaitable.hpp>

#include "agent/lan/lan_accept.hpp"
#include "agent/records/activity.hpp"
#include "agent/run/rtc_setup.hpp"
#include "agent/run/run_state.hpp"
#include "transfer/prepared.hpp"
#include "transfer/sender.hpp"

namespace brisvan::run {

struct OutgoingLimits {
  lan::LanAcceptLimits lan_accept;
  transfer::SendLimits send;
};

struct OutgoingSetup {
  IceServerSource ice_servers = service_ice_servers;
  OutgoingRtc rtc;
  OutgoingLimits limits;
};

// Delivers one prepared send to the device `activity.peer`: over the LAN when it
// is an online Windows agent that reaches this PC, else over WebRTC, without
// relay first and with relay when the list has a TURN server; then the sender
// protocol over the first link that comes up. `activity` is the caller's record:
// it comes back with the route and the last done and total. A refusal by the
// receiver is transfer::Refused; no other link is tried after a link came up.
boost::asio::awaitable<void> run_outgoing_transfer(AgentShared& shared, const transfer::Prepared& prepared,
                                                   records::Activity& activity, OutgoingSetup setup = {});

}  // namespace brisvan::run

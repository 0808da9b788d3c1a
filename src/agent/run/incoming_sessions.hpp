#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "agent/lan/connect_offer.hpp"
#include "agent/records/signal.hpp"
#include "agent/run/rtc_setup.hpp"
#include "agent/run/run_state.hpp"
#include "agent/run/service_session.hpp"
#include "base/uuid.hpp"
#include "transfer/receiver.hpp"

namespace brisvan::run {

struct IncomingLimits {
  lan::LanConnectLimits lan_connect;
  transfer::ReceiveOptions receive;
};

struct IncomingSetup {
  IceServerSource ice_servers = service_ice_servers;
  IncomingRtc rtc;
  IncomingLimits limits;
};

// One incoming LAN session: dials the offer's private addresses and runs the
// receiver protocol over the first authenticated connection. Nothing before the
// link is up leaves a trace; a failure after it is logged as "Incoming LAN
// transfer: " with its causes.
boost::asio::awaitable<void> run_incoming_lan_transfer(std::shared_ptr<AgentShared> shared, records::LocalOffer offer,
                                                       Uuid from, Uuid session, IncomingSetup setup = {});

// One incoming WebRTC session: answers the offer, takes the peer's channel and
// runs the receiver protocol over it, then closes the peer connection. Any
// failure (in a build without the WebRTC link, every offer) sends `reject` to
// the offering device and is logged as "Incoming connection: " with its causes.
boost::asio::awaitable<void> run_incoming_connection(std::shared_ptr<AgentShared> shared, std::string sdp,
                                                     bool relay, Uuid from, Uuid session, IncomingSetup setup = {});

// The two sessions as the service session starts them.
IncomingSessionStarters incoming_session_starters(IncomingSetup setup = {});

}  // namespace brisvan::run

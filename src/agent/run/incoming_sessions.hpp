#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "agent/lan/connect_offer.hpp"
#include "agent/records/signal.hpp"
#include "agent/rtc/accept_offer.hpp"
#include "agent/rtc/data_channel_link.hpp"
#include "agent/rtc/peer_connection.hpp"
#include "agent/run/rtc_setup.hpp"
#include "agent/run/run_state.hpp"
#include "agent/run/service_session.hpp"
#include "base/uuid.hpp"
#include "transfer/receiver.hpp"

namespace brisvan::run {

inline constexpr std::chrono::seconds RECEIVER_OPEN_TIMEOUT{12};

struct IncomingLimits {
  lan::LanConnectLimits lan_connect;
  rtc::LinkLimits link;
  std::chrono::steady_clock::duration gather_timeout = rtc::ICE_GATHER_TIMEOUT;
  // From the queued answer until the peer's channel must have been taken.
  std::chrono::steady_clock::duration data_channel_wait = rtc::DATA_CHANNEL_WAIT;
  std::chrono::steady_clock::duration receiver_open = RECEIVER_OPEN_TIMEOUT;
  rtc::CloseLimits close = {};
  transfer::ReceiveOptions receive;
};

struct IncomingSetup {
  IceServerSource ice_servers = service_ice_servers;
  PeerConnectionBuilder build_peer = rtc::build_peer_connection;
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
// failure sends `reject` to the offering device and is logged as "Incoming
// connection: " with its causes.
boost::asio::awaitable<void> run_incoming_connection(std::shared_ptr<AgentShared> shared, std::string sdp,
                                                     bool relay, Uuid from, Uuid session, IncomingSetup setup = {});

// The answering side on a built peer connection, up to the end of the receiver
// protocol; the reject and the log line are the caller's.
boost::asio::awaitable<void> run_rtc_receiver_session(std::string sdp, rtc::PeerConnection& pc, AgentShared& shared,
                                                      Uuid from, Uuid session, const IncomingLimits& limits = {});

// The two sessions as the service session starts them.
IncomingSessionStarters incoming_session_starters(IncomingSetup setup = {});

}  // namespace brisvan::run

#pragma once

// The run's one view of the WebRTC link. A build without it (Debian ships
// libwebrtc for Linux only) keeps the same entry points: webrtc_*.cpp hold the
// real ones, no_webrtc.cpp their counterparts, and only this header tells the
// two builds apart.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records/activity.hpp"
#include "agent/records/ice_server.hpp"
#include "agent/run/run_state.hpp"
#include "base/uuid.hpp"
#include "transfer/prepared.hpp"
#include "transfer/receiver.hpp"
#include "transfer/sender.hpp"
#if BRISVAN_HAS_WEBRTC
#include "agent/rtc/accept_offer.hpp"
#include "agent/rtc/data_channel_link.hpp"
#include "agent/rtc/peer_connection.hpp"
#endif

namespace brisvan::run {

// Where a WebRTC link gets its ICE servers: the service's list in the run, a
// fixed one in tests and in the probe.
using IceServerSource = std::function<boost::asio::awaitable<std::vector<records::IceServer>>(AgentShared&)>;

// GET /api/ice through the run's HTTP client, anew for every call.
boost::asio::awaitable<std::vector<records::IceServer>> service_ice_servers(AgentShared& shared);

// Always the same list.
IceServerSource fixed_ice_servers(std::vector<records::IceServer> servers);

// Whether a URL of the list begins "turn:" (so "turns:" does not count).
bool has_turn(const std::vector<records::IceServer>& servers);

// What a build without the WebRTC link says where it would need it: an outgoing
// transfer that found no LAN link, and an incoming WebRTC offer.
inline constexpr std::string_view NO_WEBRTC_ROUTE =
    "This build of Brisvan has no WebRTC link, and the device could not be reached on the local network";
inline constexpr std::string_view NO_WEBRTC_LINK = "This build of Brisvan has no WebRTC link";

inline constexpr std::chrono::seconds ANSWER_TIMEOUT{18};
inline constexpr std::chrono::seconds FIRST_ATTEMPT_OPEN_TIMEOUT{5};
inline constexpr std::chrono::seconds CHANNEL_OPEN_TIMEOUT{18};
inline constexpr std::chrono::seconds RECEIVER_OPEN_TIMEOUT{12};

#if BRISVAN_HAS_WEBRTC
inline constexpr bool HAS_WEBRTC = true;

// Builds each peer connection from the servers and the relay flag; the run
// always uses rtc::build_peer_connection, tests narrow what the stack may use.
using PeerConnectionBuilder = std::function<boost::asio::awaitable<rtc::PeerConnectionPtr>(
    std::vector<records::IceServer> servers, bool relay)>;

// The WebRTC attempts of an outgoing transfer.
struct OutgoingRtc {
  PeerConnectionBuilder build_peer = rtc::build_peer_connection;
  // From the queued offer until the answer must be there.
  std::chrono::steady_clock::duration answer_timeout = ANSWER_TIMEOUT;
  // Open wait of the attempt without relay when a relay attempt follows.
  std::chrono::steady_clock::duration first_attempt_open = FIRST_ATTEMPT_OPEN_TIMEOUT;
  std::chrono::steady_clock::duration channel_open = CHANNEL_OPEN_TIMEOUT;
  std::chrono::steady_clock::duration gather_timeout = rtc::ICE_GATHER_TIMEOUT;
  rtc::LinkLimits link;
};

// The answering side of an incoming WebRTC session.
struct IncomingRtc {
  PeerConnectionBuilder build_peer = rtc::build_peer_connection;
  rtc::LinkLimits link;
  std::chrono::steady_clock::duration gather_timeout = rtc::ICE_GATHER_TIMEOUT;
  // From the queued answer until the peer's channel must have been taken.
  std::chrono::steady_clock::duration data_channel_wait = rtc::DATA_CHANNEL_WAIT;
  std::chrono::steady_clock::duration receiver_open = RECEIVER_OPEN_TIMEOUT;
  rtc::CloseLimits close = {};
};

// The answering side on a built peer connection, up to the end of the receiver
// protocol; the reject and the log line are the caller's.
boost::asio::awaitable<void> run_rtc_receiver_session(std::string sdp, rtc::PeerConnection& pc, AgentShared& shared,
                                                      Uuid from, Uuid session, const IncomingRtc& limits,
                                                      const transfer::ReceiveOptions& receive = {});
#else
inline constexpr bool HAS_WEBRTC = false;

// Nothing to set: there is no stack.
struct OutgoingRtc {};
struct IncomingRtc {};
#endif

// The WebRTC phase of an outgoing transfer, once no LAN link came up: the
// attempts, then the sender protocol over the first channel that opened.
// Without the WebRTC link it fails with NO_WEBRTC_ROUTE.
boost::asio::awaitable<void> send_over_webrtc(AgentShared& shared, const transfer::Prepared& prepared,
                                              records::Activity& activity, const IceServerSource& ice_servers,
                                              const OutgoingRtc& rtc, const transfer::SendLimits& send);

// An incoming WebRTC offer up to the session's result: the peer connection, the
// answer, the receiver protocol, the close. Without the WebRTC link it fails
// with NO_WEBRTC_LINK. The reject and the log line are the caller's.
boost::asio::awaitable<void> answer_webrtc_offer(AgentShared& shared, std::string sdp, bool relay, Uuid from,
                                                 Uuid session, const IceServerSource& ice_servers,
                                                 const IncomingRtc& rtc, const transfer::ReceiveOptions& receive);

}  // namespace brisvan::run

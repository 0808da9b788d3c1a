#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/records/ice_server.hpp"
#include "agent/records/route.hpp"
#include "agent/rtc/channel_handle.hpp"
#include "agent/rtc/data_channel_link.hpp"
#include "agent/rtc/route.hpp"

namespace brisvan::rtc {

inline constexpr std::string_view DATA_CHANNEL_LABEL = "brisvan/1";
inline constexpr std::chrono::seconds ICE_GATHER_TIMEOUT{6};
// How long a statistics request may take before it counts as none.
inline constexpr std::chrono::seconds STATS_TIMEOUT{5};
// How long closing waits for the peer to take what this side sent last.
inline constexpr std::chrono::seconds CLOSE_DRAIN_TIMEOUT{6};
// Sending counts as done after this long without a byte sent (or four round
// trips, if longer): it must outlast a retransmission timeout (about a second
// here) and the stack's caching of its statistics.
inline constexpr std::chrono::milliseconds CLOSE_QUIET_PERIOD{1500};
inline constexpr std::chrono::milliseconds CLOSE_POLL_INTERVAL{40};
// How long the stack may take to close the connection once asked.
inline constexpr std::chrono::seconds CLOSE_STACK_TIMEOUT{5};

// The waits of close_peer_connection; tests and benchmarks shorten them.
struct CloseLimits {
  std::chrono::steady_clock::duration drain_timeout = CLOSE_DRAIN_TIMEOUT;
  std::chrono::steady_clock::duration quiet_period = CLOSE_QUIET_PERIOD;
  std::chrono::steady_clock::duration poll_interval = CLOSE_POLL_INTERVAL;
  std::chrono::steady_clock::duration stats_timeout = STATS_TIMEOUT;
  std::chrono::steady_clock::duration stack_timeout = CLOSE_STACK_TIMEOUT;
};

struct SessionDescription {
  enum class Type { Offer, Answer };
  Type type = Type::Offer;
  std::string sdp;
};

namespace detail {
struct PeerConnectionAccess;
}

// One peer connection with its own factory and stack threads, so that one
// connection holding its signaling thread (a full receive queue) never stalls
// another.
class PeerConnection {
 public:
  struct Impl;
  explicit PeerConnection(std::unique_ptr<Impl> impl);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Runs on the stack's thread for every data channel that the peer opens.
  void set_data_channel_handler(std::function<void(std::shared_ptr<ChannelHandle>)> handler);

 private:
  friend struct detail::PeerConnectionAccess;  // this library's operations
  friend class PeerConnectionTestAccess;       // tests that set up the stack by hand

  Impl& impl() { return *impl_; }

  std::unique_ptr<Impl> impl_;
};

using PeerConnectionPtr = std::shared_ptr<PeerConnection>;

// The servers that take part: all with relay, else those whose every URL begins "stun:".
std::vector<records::IceServer> filter_ice_servers(std::vector<records::IceServer> servers, bool allow_relay);

boost::asio::awaitable<PeerConnectionPtr> build_peer_connection(std::vector<records::IceServer> servers,
                                                                bool allow_relay);

boost::asio::awaitable<SessionDescription> create_offer(PeerConnection& pc);
boost::asio::awaitable<SessionDescription> create_answer(PeerConnection& pc);
boost::asio::awaitable<void> set_remote_description(PeerConnection& pc, SessionDescription description);

// Applies the description, waits for ICE gathering (at most gather_timeout) and
// returns the local SDP with the candidates found so far.
boost::asio::awaitable<std::string> apply_local_description(
    PeerConnection& pc, SessionDescription description,
    std::chrono::steady_clock::duration gather_timeout = ICE_GATHER_TIMEOUT);

struct OfferChannel {
  DataChannelLink link;
  std::string sdp;
};

boost::asio::awaitable<OfferChannel> create_offer_channel(
    PeerConnection& pc, LinkLimits limits = {},
    std::chrono::steady_clock::duration gather_timeout = ICE_GATHER_TIMEOUT);

// None when the stack names no pair, or gives no statistics within stats_timeout.
boost::asio::awaitable<std::optional<CandidatePair>> selected_candidate_pair(
    PeerConnection& pc, std::chrono::steady_clock::duration stats_timeout = STATS_TIMEOUT);
boost::asio::awaitable<records::Route> selected_route(
    PeerConnection& pc, std::chrono::steady_clock::duration stats_timeout = STATS_TIMEOUT);

// Lets the peer take what was sent last, asks the stack to close and waits until
// it has; "The WebRTC stack did not close the connection" after stack_timeout.
boost::asio::awaitable<void> close_peer_connection(PeerConnection& pc, CloseLimits limits = {});

}  // namespace brisvan::rtc

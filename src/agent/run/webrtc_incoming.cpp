// The answering side of an incoming WebRTC session.
#include <exception>
#include <memory>
#include <utility>

#include "agent/run/activity_report.hpp"
#include "agent/run/rtc_setup.hpp"
#include "base/error.hpp"

namespace brisvan::run {

namespace asio = boost::asio;
using records::ClientMessage;
using records::Route;
using records::Signal;

// Answers the offer, then receives the transfer over the channel that the other device opens. The
// channel is a local, so it is gone before the caller closes `pc`, also after an error. The
// references must outlive the coroutine.
asio::awaitable<void> run_rtc_receiver_session(std::string sdp, rtc::PeerConnection& pc, AgentShared& shared,
                                               Uuid from, Uuid session, const IncomingRtc& limits,
                                               const transfer::ReceiveOptions& receive) {
  rtc::AcceptedOffer accepted = co_await rtc::accept_offer(pc, std::move(sdp), limits.link, limits.gather_timeout);
  // Must go out before the wait for the channel, since the offering device can't connect without
  // the answer. If the message can't be queued, this throws and the session ends.
  send_to_service(shared, ClientMessage{ClientMessage::Signal{from, session, Signal{Signal::Answer{accepted.sdp}}}});
  std::unique_ptr<rtc::DataChannelLink> link = co_await accepted.channels.receive(limits.data_channel_wait);
  co_await link->wait_open(limits.receiver_open);
  // Asked only once the channel is open, when a connection path has been chosen.
  const Route route = co_await rtc::selected_route(pc);
  co_await receive_and_report(shared, from, session, *link, route, receive);
}

asio::awaitable<void> answer_webrtc_offer(AgentShared& shared, std::string sdp, bool relay, Uuid from, Uuid session,
                                          const IceServerSource& ice_servers, const IncomingRtc& limits,
                                          const transfer::ReceiveOptions& receive) {
  std::vector<records::IceServer> servers = co_await ice_servers(shared);
  rtc::PeerConnectionPtr pc = co_await limits.build_peer(std::move(servers), relay);
  // The error is stored because `co_await` is not allowed inside a catch handler, and closing the
  // connection has to be awaited on both paths.
  std::exception_ptr failure;
  try {
    co_await run_rtc_receiver_session(std::move(sdp), *pc, shared, from, session, limits, receive);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    co_await rtc::close_peer_connection(*pc, limits.close);
  } catch (...) {
    // The session's own result is what counts.
  }
  pc.reset();
  // The session's error is passed on only after the connection is closed and released.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace brisvan::run

#include "agent/run/incoming_sessions.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "agent/lan/lan_stream.hpp"
#include "agent/run/activity_report.hpp"
#include "base/error.hpp"
#include "platform/log.hpp"

namespace brisvan::run {

namespace asio = boost::asio;
using records::ClientMessage;
using records::Route;
using records::Signal;

asio::awaitable<void> run_incoming_lan_transfer(std::shared_ptr<AgentShared> shared, records::LocalOffer offer,
                                                Uuid from, Uuid session, IncomingSetup setup) {
  std::optional<lan::LanStream> link;
  try {
    link.emplace(co_await lan::connect_lan_offer(std::move(offer), setup.limits.lan_connect));
  } catch (...) {
    // Before the link is up nothing is said: the sender falls back by its own timing.
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await receive_and_report(*shared, from, session, *link, Route::Lan, setup.limits.receive);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) platform::append_log(shared->state_dir, "Incoming LAN transfer: " + error_chain(failure));
}

asio::awaitable<void> run_rtc_receiver_session(std::string sdp, rtc::PeerConnection& pc, AgentShared& shared,
                                               Uuid from, Uuid session, const IncomingLimits& limits) {
  rtc::AcceptedOffer accepted = co_await rtc::accept_offer(pc, std::move(sdp), limits.link, limits.gather_timeout);
  send_to_service(shared, ClientMessage{ClientMessage::Signal{from, session, Signal{Signal::Answer{accepted.sdp}}}});
  std::unique_ptr<rtc::DataChannelLink> link = co_await accepted.channels.receive(limits.data_channel_wait);
  co_await link->wait_open(limits.receiver_open);
  const Route route = co_await rtc::selected_route(pc);
  co_await receive_and_report(shared, from, session, *link, route, limits.receive);
}

namespace {

asio::awaitable<void> answer_and_receive(AgentShared& shared, std::string sdp, bool relay, Uuid from, Uuid session,
                                         const IncomingSetup& setup) {
  std::vector<records::IceServer> servers = co_await setup.ice_servers(shared);
  rtc::PeerConnectionPtr pc = co_await setup.build_peer(std::move(servers), relay);
  std::exception_ptr failure;
  try {
    co_await run_rtc_receiver_session(std::move(sdp), *pc, shared, from, session, setup.limits);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    co_await rtc::close_peer_connection(*pc, setup.limits.close);
  } catch (...) {
    // The session's own result is what counts.
  }
  pc.reset();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

asio::awaitable<void> run_incoming_connection(std::shared_ptr<AgentShared> shared, std::string sdp, bool relay,
                                              Uuid from, Uuid session, IncomingSetup setup) {
  std::exception_ptr failure;
  try {
    co_await answer_and_receive(*shared, std::move(sdp), relay, from, session, setup);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  try {
    send_to_service(*shared, ClientMessage{ClientMessage::Signal{from, session, Signal{Signal::Reject{}}}});
  } catch (...) {
    // The offering device then gives up by its own time limit.
  }
  platform::append_log(shared->state_dir, "Incoming connection: " + error_chain(failure));
}

IncomingSessionStarters incoming_session_starters(IncomingSetup setup) {
  IncomingSessionStarters starters;
  starters.lan = [setup](std::shared_ptr<AgentShared> shared, records::LocalOffer offer, Uuid from, Uuid session) {
    return run_incoming_lan_transfer(std::move(shared), std::move(offer), from, session, setup);
  };
  starters.webrtc = [setup](std::shared_ptr<AgentShared> shared, std::string sdp, bool relay, Uuid from,
                            Uuid session) {
    return run_incoming_connection(std::move(shared), std::move(sdp), relay, from, session, setup);
  };
  return starters;
}

}  // namespace brisvan::run

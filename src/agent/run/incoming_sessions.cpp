/*
 * Runs the receiving end of a transfer offered by another device, over a LAN connection or over
 * WebRTC, and turns a failed transfer into a log line instead of an error for whoever started the
 * session. The starters bind one setup to both kinds of session, so a caller supplies only the
 * values of the offer.
 */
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
  // Declared outside the try because the stream must outlive it: connecting and receiving have
  // separate handlers, the first silent, the second logged.
  std::optional<lan::LanStream> link;
  try {
    link.emplace(co_await lan::connect_lan_offer(std::move(offer), setup.limits.lan_connect));
  } catch (...) {
    // Before the link is up nothing is said: the sender falls back by its own timing.
    co_return;
  }
  std::exception_ptr failure;
  try {
    // Only a reference to the shared state goes down from here; the shared_ptr parameter keeps it
    // alive until the coroutine ends.
    co_await receive_and_report(*shared, from, session, *link, Route::Lan, setup.limits.receive);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) platform::append_log(shared->state_dir, "Incoming LAN transfer: " + error_chain(failure));
}

asio::awaitable<void> run_incoming_connection(std::shared_ptr<AgentShared> shared, std::string sdp, bool relay,
                                              Uuid from, Uuid session, IncomingSetup setup) {
  std::exception_ptr failure;
  try {
    co_await answer_webrtc_offer(*shared, std::move(sdp), relay, from, session, setup.ice_servers, setup.rtc,
                                 setup.limits.receive);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  try {
    // Has its own try so that a reject that cannot be queued does not cost the log line below.
    send_to_service(*shared, ClientMessage{ClientMessage::Signal{from, session, Signal{Signal::Reject{}}}});
  } catch (...) {
    // The offering device then gives up by its own time limit.
  }
  platform::append_log(shared->state_dir, "Incoming connection: " + error_chain(failure));
}

IncomingSessionStarters incoming_session_starters(IncomingSetup setup) {
  IncomingSessionStarters starters;
  // This lambda is not a coroutine itself: it copies setup into the parameters of the one it
  // returns, so a running session does not depend on the starter staying alive.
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

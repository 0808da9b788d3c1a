#include "agent/run/outgoing_transfer.hpp"

#include <boost/asio/this_coro.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "agent/lan/lan_offer.hpp"
#include "agent/lan/lan_stream.hpp"
#include "agent/run/activity_report.hpp"
#include "base/uuid.hpp"

namespace brisvan::run {

namespace asio = boost::asio;
using records::ClientMessage;
using records::Route;
using records::Signal;

namespace {

bool is_online_windows(AgentShared& shared, const Uuid& target) {
  return shared.with_tables([&](RunTables& tables) {
    auto found = tables.online_device_kinds.find(target);
    return found != tables.online_device_kinds.end() && found->second == records::DeviceKind::Windows;
  });
}

// The LAN attempt: a stream from the device, or none when it did not come. Only
// a `local` signal that cannot be queued is an error.
asio::awaitable<std::optional<lan::LanStream>> lan_attempt(AgentShared& shared, const Uuid& target,
                                                           const lan::LanAcceptLimits& limits) {
  std::optional<lan::LanOffer> offer;
  try {
    offer.emplace(lan::make_lan_offer(co_await asio::this_coro::executor));
  } catch (...) {
    co_return std::nullopt;
  }
  send_to_service(shared,
                  ClientMessage{ClientMessage::Signal{target, Uuid::generate_v4(), Signal{Signal::Local{offer->offer}}}});
  std::optional<lan::LanStream> stream;
  try {
    // The window runs from here, right after the signal was queued.
    stream.emplace(co_await lan::accept_lan_peer(offer->listener, offer->config, offer->token, limits));
  } catch (...) {
    // The device could not reach this PC: WebRTC follows, without a trace of this.
  }
  offer.reset();
  co_return stream;
}

}  // namespace

asio::awaitable<void> run_outgoing_transfer(AgentShared& shared, const transfer::Prepared& prepared,
                                            records::Activity& activity, OutgoingSetup setup) {
  const Uuid target = activity.peer;
  const OutgoingLimits& limits = setup.limits;

  if (is_online_windows(shared, target)) {
    std::optional<lan::LanStream> stream = co_await lan_attempt(shared, target, limits.lan_accept);
    if (stream) {
      std::exception_ptr failure;
      try {
        co_await send_and_report(shared, *stream, prepared, activity, Route::Lan, limits.send);
      } catch (...) {
        failure = std::current_exception();
      }
      // Dropping the stream closes the connection; nothing more is said on it.
      stream.reset();
      if (failure) std::rethrow_exception(failure);
      co_return;
    }
  }
  co_await send_over_webrtc(shared, prepared, activity, setup.ice_servers, setup.rtc, limits.send);
}

}  // namespace brisvan::run

/*
 * Waits on a listener for the one peer that completes the LAN handshake. Each round accepts a
 * connection, drops it unless it comes from a private address, and runs the handshake on it. A
 * failed handshake leads to the next round, while a failed accept ends the wait. All rounds share
 * one deadline, fixed at the start, so repeated bad connections cannot extend it.
 */
#include "agent/lan/lan_accept.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "agent/lan/io_error.hpp"
#include "agent/lan/lan_offer.hpp"
#include "runtime/deadline.hpp"

namespace brisvan::lan {

namespace {

using Clock = std::chrono::steady_clock;
using boost::system::error_code;

Error window_passed() { return Error("The peer could not reach a private interface"); }

asio::awaitable<tcp::socket> accept_one(tcp::acceptor& listener) {
  error_code ec;
  tcp::socket socket = co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw_io_error(ec);
  co_return socket;
}

}  // namespace

asio::awaitable<LanStream> accept_lan_peer(tcp::acceptor& listener, std::shared_ptr<asio::ssl::context> config,
                                           std::string token, LanAcceptLimits limits) {
  const auto deadline = Clock::now() + limits.window;
  for (;;) {
    auto left = deadline - Clock::now();
    if (left <= Duration::zero()) throw window_passed();
    tcp::socket socket(listener.get_executor());
    try {
      // When time runs out, only the pending accept is cancelled. The listener itself stays open
      // and still belongs to the caller.
      socket = co_await runtime::with_deadline(left, accept_one(listener), [&listener] {
        error_code ignored;
        listener.cancel(ignored);
      });
    } catch (const runtime::DeadlineElapsed&) {
      throw window_passed();
    }

    error_code ec;
    auto peer = socket.remote_endpoint(ec);
    if (ec || !is_private_lan_address(peer.address())) continue;  // the socket closes as it goes
    set_no_delay(socket);

    // The window also cuts short a handshake still running when it ends.
    left = deadline - Clock::now();
    // With the default limits, a peer accepted 2000 ms into the 2400 ms window gets 400 ms, not
    // 750.
    Duration limit = std::min(limits.handshake, left);
    std::optional<LanStream> stream;
    try {
      stream.emplace(co_await lan_session_handshake(std::move(socket), config, token, limit, limits.io_timeout));
    } catch (const std::exception&) {
      // This dialer failed or stalled; the next one may be the right one.
      continue;
    }
    co_return std::move(*stream);
  }
}

}  // namespace brisvan::lan

#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "agent/lan/lan_limits.hpp"
#include "agent/lan/lan_stream.hpp"

namespace brisvan::lan {

inline constexpr Duration LAN_ACCEPT_WINDOW = std::chrono::milliseconds(2400);

struct LanAcceptLimits {
  // From the call until an authenticated connection must have been made.
  Duration window = LAN_ACCEPT_WINDOW;
  // Each accepted connection's whole exchange: TLS, token, comparison, reply byte.
  Duration handshake = LAN_TLS_ACCEPT_TIMEOUT;
  // Of the stream handed back.
  Duration io_timeout = PEER_IO_TIMEOUT;
};

// Serves connections one at a time, in accept order, until one from a private
// IPv4 address (see is_private_lan_address) proves the token; that one is handed
// back as the server side of the link. Any other connection is closed and costs
// at most `limits.handshake`. Once `limits.window` has passed, also in the middle
// of a handshake, it fails with "The peer could not reach a private interface".
// An accept or TCP_NODELAY error ends it with that error.
boost::asio::awaitable<LanStream> accept_lan_peer(tcp::acceptor& listener,
                                                  std::shared_ptr<boost::asio::ssl::context> config,
                                                  std::string token, LanAcceptLimits limits = {});

}  // namespace brisvan::lan

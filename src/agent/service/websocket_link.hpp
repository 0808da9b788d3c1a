#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "agent/service/service_link.hpp"

namespace brisvan::service {

// Limit of the whole connect: name resolution, TCP, TLS and the upgrade.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{12};

struct WebSocketOptions {
  std::chrono::steady_clock::duration connect_timeout = CONNECT_TIMEOUT;
  // Longer messages are reported as Oversized without being read.
  std::size_t max_message = MAX_EVENT_TEXT;
  // PEM text of the one root certificate to trust instead of the system's store.
  // Only tests set it.
  std::optional<std::string> trusted_root_pem;
};

// Connects to a "ws://" or "wss://" URL: resolves the host, connects over TCP, for
// wss sets up TLS (server name indication, certificate and host-name checks), and
// sends the plain upgrade request: no User-Agent, no extension, no subprotocol.
// Errors are the client's own texts; past the limit, "deadline has elapsed".
//
// The link reads in a task of its own that feeds a queue, so a receive that its
// caller abandons never cuts a message in half. Pings are answered at once with a
// pong of the same payload, and close frames are echoed, as the protocol asks.
// The link must be used from the task that connected it.
boost::asio::awaitable<std::unique_ptr<ServiceLink>> connect_websocket(std::string url,
                                                                      WebSocketOptions options = {});

ServiceConnector websocket_connector(WebSocketOptions options = {});

}  // namespace brisvan::service

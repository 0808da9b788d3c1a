#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brisvan::service {

// The parts of a socket URL that the WebSocket client connects with.
struct WebSocketUrl {
  bool secure = false;      // wss
  std::string host;         // name or address, IPv6 without its brackets
  std::uint16_t port = 0;   // given, else 80 for ws and 443 for wss
  std::string host_header;  // the URL's host, with the port when the URL names one
  std::string target;       // path and query; "/" when the URL has no path

  bool operator==(const WebSocketUrl&) const = default;
};

// Accepts "ws://" and "wss://" (scheme in any case) with a host, an optional port,
// path and query; a fragment is dropped. User information is refused, so that no
// credential travels in a URL.
WebSocketUrl parse_websocket_url(std::string_view url);

}  // namespace brisvan::service

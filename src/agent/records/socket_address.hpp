#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brisvan::records {

// An IPv4 or IPv6 address with a port; an IPv6 one may carry a zone index.
using SocketAddress = boost::asio::ip::tcp::endpoint;

// The strict text form: "a.b.c.d:port" or "[v6%zone]:port", nothing around it.
// Host names, missing ports and leading zeros in IPv4 parts are refused.
std::optional<SocketAddress> parse_socket_address(std::string_view text);
// As above, failing with "invalid socket address syntax".
SocketAddress socket_address_from_text(std::string_view text);

// Display form: IPv4 dotted decimal, IPv6 as RFC 5952 text in brackets with a
// non-zero zone after "%", then ":" and the port.
std::string socket_address_to_string(const SocketAddress& address);

}  // namespace brisvan::records

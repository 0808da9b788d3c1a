/*
 * Splits a socket URL into what a client needs to connect, front to back: scheme, authority, then
 * path and query. The authority ends at the first "/", "?" or "#", and its host and port are
 * separated differently for bracketed and plain hosts. Each fault goes through invalid(), which
 * throws an Error, so a caller gets a complete result or none.
 */
#include "agent/service/websocket_url.hpp"

#include <cctype>

#include "base/error.hpp"

namespace brisvan::service {

namespace {

[[noreturn]] void invalid(std::string_view reason) { throw Error("Invalid WebSocket URL: " + std::string(reason)); }

bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

// At most five digits are let in, so the value stays at or below 99999 and cannot overflow before
// the range check. Leading zeros pass: "00080" gives 80.
std::uint16_t parse_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) invalid("invalid port number");
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') invalid("invalid port number");
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) invalid("invalid port number");
  return static_cast<std::uint16_t>(value);
}

}  // namespace

WebSocketUrl parse_websocket_url(std::string_view url) {
  WebSocketUrl out;
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) invalid("missing scheme");
  auto scheme = url.substr(0, scheme_end);
  if (equals_lower(scheme, "wss")) {
    out.secure = true;
  } else if (!equals_lower(scheme, "ws")) {
    invalid("unsupported scheme");
  }
  auto rest = url.substr(scheme_end + 3);
  auto authority_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authority_end);
  auto tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) invalid("user information is not supported");

  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) invalid("invalid IPv6 address");
    // The brackets are left out here but stay in host_header: "[::1]:8443" gives host "::1" and
    // header "[::1]:8443".
    out.host = std::string(authority.substr(1, close - 1));
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') invalid("invalid port number");
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    // The first colon ends the host, so an IPv6 address without brackets is refused: "fe80::1"
    // leaves ":1" as the port text, which is no number.
    auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      has_port = true;
    }
  }
  if (out.host.empty()) invalid("empty host");
  out.port = has_port ? parse_port(port_text) : (out.secure ? 443 : 80);
  out.host_header = std::string(authority);

  tail = tail.substr(0, tail.find('#'));
  out.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  return out;
}

}  // namespace brisvan::service

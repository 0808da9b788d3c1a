#include "agent/service/websocket_url.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace brisvan::service {
namespace {

TEST(WebSocketUrl, Parts) {
  struct Case {
    const char* url;
    WebSocketUrl want;
  };
  const Case cases[] = {
      {"wss://brisvan.example/api/socket", {true, "brisvan.example", 443, "brisvan.example", "/api/socket"}},
      {"ws://127.0.0.1:8080/api/socket", {false, "127.0.0.1", 8080, "127.0.0.1:8080", "/api/socket"}},
      {"WSS://Host.Example:444", {true, "Host.Example", 444, "Host.Example:444", "/"}},
      {"ws://[::1]:9000/a?b=c#frag", {false, "::1", 9000, "[::1]:9000", "/a?b=c"}},
      {"ws://[::1]?x", {false, "::1", 80, "[::1]", "/?x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(parse_websocket_url(c.url), c.want);
  }
}

TEST(WebSocketUrl, Refused) {
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"brisvan.example/api/socket", "Invalid WebSocket URL: missing scheme"},
      {"https://brisvan.example/api/socket", "Invalid WebSocket URL: unsupported scheme"},
      {"ws:///api/socket", "Invalid WebSocket URL: empty host"},
      {"ws://:80/", "Invalid WebSocket URL: empty host"},
      {"ws://host:0/", "Invalid WebSocket URL: invalid port number"},
      {"ws://host:65536/", "Invalid WebSocket URL: invalid port number"},
      {"ws://host:/", "Invalid WebSocket URL: invalid port number"},
      {"ws://host:8a/", "Invalid WebSocket URL: invalid port number"},
      {"ws://[::1/", "Invalid WebSocket URL: invalid IPv6 address"},
      {"ws://[::1]x/", "Invalid WebSocket URL: invalid port number"},
      {"wss://user:secret@host/", "Invalid WebSocket URL: user information is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      parse_websocket_url(c.url);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(error_chain(e), c.error);
    }
  }
}

}  // namespace
}  // namespace brisvan::service

#include "agent/service/websocket_link.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <set>
#include <string>

#include "base/error.hpp"
#include "runtime/deadline.hpp"
#include "runtime/runtime.hpp"
#include "support/tls/websocket_server.hpp"

namespace brisvan::service {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = ServiceMessage::Kind;
using test::WsConnection;
using test::WsServer;
using Clock = std::chrono::steady_clock;

struct WebSocketLinkTest : ::testing::Test {
  runtime::Runtime rt{2};
  test::TestCertificates certs = test::make_test_certificates();

  WebSocketOptions options(bool secure) {
    WebSocketOptions out;
    if (secure) out.trusted_root_pem = certs.root_pem;
    return out;
  }

  // The outermost message of what connecting raises, or "" when it connects.
  std::string connect_error(const std::string& url, WebSocketOptions options) {
    try {
      rt.block_on([&]() -> asio::awaitable<void> { co_await connect_websocket(url, options); }());
    } catch (const std::exception& e) {
      return outermost_message(e);
    }
    return "";
  }
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST_F(WebSocketLinkTest, PlainUpgradeRequestOverPlainAndTls) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    std::promise<WsConnection::Request> seen;
    WsServer server(
        [&](WsConnection& c) {
          seen.set_value(c.request());
          c.accept();
          auto text = c.read_text();
          c.send_text("echo:" + text.value_or("?"));
          c.wait_end();
        },
        secure ? &certs : nullptr);
    rt.block_on([&]() -> asio::awaitable<void> {
      auto link = co_await connect_websocket(server.url(), options(secure));
      co_await link->send_text("hello");
      auto reply = co_await link->receive();
      EXPECT_EQ(reply.kind, Kind::Text);
      EXPECT_EQ(reply.text, "echo:hello");
    }());

    auto request = seen.get_future().get();
    EXPECT_EQ(request.method_string(), "GET");
    EXPECT_EQ(request.target(), "/api/socket");
    std::set<std::string> names;
    for (const auto& field : request) names.insert(lower(std::string(field.name_string())));
    // Nothing but what the upgrade needs: no User-Agent, no extension, no credentials.
    EXPECT_EQ(names, (std::set<std::string>{"host", "upgrade", "connection", "sec-websocket-key",
                                             "sec-websocket-version"}));
    EXPECT_EQ(request["Host"], "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(request["Sec-WebSocket-Version"], "13");
  }
}

TEST_F(WebSocketLinkTest, TlsChecksTheRootAndTheName) {
  auto other_root = test::make_test_certificates();
  auto wrong_name = test::make_test_certificates("DNS:elsewhere.example");
  struct Case {
    const char* what;
    const test::TestCertificates* served;
    std::string host;
    std::string trusted;
    bool ok;
  };
  const Case cases[] = {
      {"by name, with server name indication", &certs, "localhost", certs.root_pem, true},
      {"by address", &certs, "127.0.0.1", certs.root_pem, true},
      {"another root", &certs, "127.0.0.1", other_root.root_pem, false},
      {"a certificate for another name", &wrong_name, "127.0.0.1", wrong_name.root_pem, false},
      {"the system's store does not know the test root", &certs, "localhost", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WsServer server(
        [](WsConnection& conn) {
          conn.accept();
          conn.wait_end();
        },
        c.served);
    WebSocketOptions o;
    if (!c.trusted.empty()) o.trusted_root_pem = c.trusted;
    auto error = connect_error(server.url(c.host), o);
    if (c.ok) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
    }
  }
}

TEST_F(WebSocketLinkTest, MessagesPingsAndTheEnd) {
  std::promise<std::vector<std::string>> pongs;
  WsServer server([&](WsConnection& c) {
    c.accept();
    c.send_text("one");
    c.send_binary(std::string("\x01\x02", 2));
    c.ping("p1");
    auto after = c.read_text();  // the pong comes in before it
    pongs.set_value(c.pongs());
    c.send_text(after.value_or("?"));
    c.close(REMOVED_CLOSE_CODE);
  });
  rt.block_on([&]() -> asio::awaitable<void> {
    auto link = co_await connect_websocket(server.url());
    auto m = co_await link->receive();
    EXPECT_EQ(m.kind, Kind::Text);
    EXPECT_EQ(m.text, "one");
    EXPECT_EQ((co_await link->receive()).kind, Kind::Binary);
    m = co_await link->receive();
    EXPECT_EQ(m.kind, Kind::Ping);
    EXPECT_EQ(m.text, "p1");
    co_await link->send_text("after ping");
    m = co_await link->receive();
    EXPECT_EQ(m.text, "after ping");
    m = co_await link->receive();
    EXPECT_EQ(m.kind, Kind::Close);
    EXPECT_EQ(m.close_code, std::optional<std::uint16_t>(4003));
    EXPECT_EQ((co_await link->receive()).kind, Kind::End);
    EXPECT_EQ((co_await link->receive()).kind, Kind::End);
  }());
  EXPECT_EQ(pongs.get_future().get(), std::vector<std::string>{"p1"});
}

TEST_F(WebSocketLinkTest, CloseCodes) {
  struct Case {
    const char* what;
    std::function<void(WsConnection&)> end;
    Kind kind;
    std::optional<std::uint16_t> code;
  };
  const Case cases[] = {
      {"removed", [](WsConnection& c) { c.close(4003); }, Kind::Close, 4003},
      {"normal", [](WsConnection& c) { c.close(1000); }, Kind::Close, 1000},
      {"another code", [](WsConnection& c) { c.close(4000); }, Kind::Close, 4000},
      {"no code", [](WsConnection& c) { c.close(std::nullopt); }, Kind::Close, std::nullopt},
      {"connection dropped", [](WsConnection& c) { c.drop(); }, Kind::End, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WsServer server([&](WsConnection& conn) {
      conn.accept();
      c.end(conn);
    });
    rt.block_on([&]() -> asio::awaitable<void> {
      auto link = co_await connect_websocket(server.url());
      auto m = co_await link->receive();
      EXPECT_EQ(m.kind, c.kind);
      EXPECT_EQ(m.close_code, c.code);
    }());
  }
}

TEST_F(WebSocketLinkTest, CloseArrivesWithoutWaitingForTheClosingHandshake) {
  // A service that sends its close frame and then neither reads nor closes.
  WsServer server([](WsConnection& c) {
    c.accept();
    c.hold_after_close_frame(4003);
  });
  auto start = Clock::now();
  rt.block_on([&]() -> asio::awaitable<void> {
    auto link = co_await connect_websocket(server.url());
    auto m = co_await runtime::with_deadline(5s, link->receive());
    EXPECT_EQ(m.kind, Kind::Close);
    EXPECT_EQ(m.close_code, std::optional<std::uint16_t>(4003));
  }());
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(WebSocketLinkTest, MessageSizeLimit) {
  WsServer server([](WsConnection& c) {
    c.accept();
    c.send_text(std::string(MAX_EVENT_TEXT, 'a'));
    c.send_text(std::string(MAX_EVENT_TEXT + 1, 'b'));
    c.send_text("not read");
    c.hold();
  });
  rt.block_on([&]() -> asio::awaitable<void> {
    auto link = co_await connect_websocket(server.url());
    auto m = co_await link->receive();
    EXPECT_EQ(m.kind, Kind::Text);
    EXPECT_EQ(m.text.size(), MAX_EVENT_TEXT);
    EXPECT_EQ((co_await link->receive()).kind, Kind::Oversized);
    EXPECT_EQ((co_await link->receive()).kind, Kind::End);
  }());
}

TEST_F(WebSocketLinkTest, AbandonedReceivesLoseNothing) {
  constexpr int COUNT = 20;
  WsServer server([](WsConnection& c) {
    c.accept();
    for (int i = 0; i < COUNT; ++i) c.send_text(std::to_string(i) + std::string(60000, 'x'));
    c.hold();
  });
  rt.block_on([&]() -> asio::awaitable<void> {
    auto link = co_await connect_websocket(server.url());
    int next = 0;
    int abandoned = 0;
    // Short enough that receives are abandoned mid-way, growing so that a slow
    // machine (or a sanitizer build) still gets through.
    std::chrono::microseconds limit = 1ms;
    auto give_up = std::chrono::steady_clock::now() + 60s;
    while (next < COUNT && std::chrono::steady_clock::now() < give_up) {
      try {
        auto m = co_await runtime::with_deadline(limit, link->receive());
        if (m.kind != Kind::Text) {
          ADD_FAILURE() << "not a text";
          break;
        }
        EXPECT_EQ(m.text, std::to_string(next) + std::string(60000, 'x'));
        ++next;
      } catch (const runtime::DeadlineElapsed&) {
        ++abandoned;
        limit = std::min<std::chrono::microseconds>(limit * 2, 1s);
      }
    }
    EXPECT_EQ(next, COUNT) << abandoned << " receives abandoned";
    RecordProperty("abandoned", abandoned);
  }());
}

TEST_F(WebSocketLinkTest, AStalledWriteEndsByAbort) {
  WsServer server([](WsConnection& c) {
    c.shrink_receive_buffer();
    c.accept();
    c.hold();
  });
  auto start = Clock::now();
  rt.block_on([&]() -> asio::awaitable<void> {
    auto link = co_await connect_websocket(server.url());
    std::string big(1 << 20, 'z');
    bool stalled = false;
    for (int i = 0; i < 500 && !stalled; ++i) {
      try {
        co_await runtime::with_deadline(300ms, link->send_text(big), [&] { link->abort(); });
      } catch (const runtime::DeadlineElapsed&) {
        stalled = true;
      }
    }
    EXPECT_TRUE(stalled);
    EXPECT_EQ((co_await link->receive()).kind, Kind::End);
    EXPECT_THROW(co_await link->send_text("late"), Error);
  }());
  EXPECT_LT(Clock::now() - start, 20s);
}

TEST_F(WebSocketLinkTest, ConnectFailures) {
  // Listening but never answering: TCP connects, TLS or the upgrade waits.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, {asio::ip::address_v4::loopback(), 0});
  auto silent_port = std::to_string(silent.local_endpoint().port());
  asio::ip::tcp::acceptor closed(io, {asio::ip::address_v4::loopback(), 0});
  auto closed_port = std::to_string(closed.local_endpoint().port());
  closed.close();
  WsServer refusing([](WsConnection& c) { c.refuse(boost::beast::http::status::forbidden); });

  WebSocketOptions quick;
  quick.connect_timeout = 300ms;
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:" + silent_port + "/api/socket", "deadline has elapsed"},
      {"wss://127.0.0.1:" + silent_port + "/api/socket", "deadline has elapsed"},
      {"ws://127.0.0.1:" + closed_port + "/api/socket", "Connection refused (os error 111)"},
      {refusing.url(), "The WebSocket handshake was declined by the remote peer"},
      {"http://127.0.0.1:" + closed_port, "Invalid WebSocket URL: unsupported scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto start = Clock::now();
    EXPECT_EQ(connect_error(c.url, quick), c.error);
    EXPECT_LT(Clock::now() - start, 2s);
  }
}

}  // namespace
}  // namespace brisvan::service

// The test service that the project's end-to-end tests pair with, driven by the
// agent's own HTTPS client and by a plain WebSocket client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "agent/records/config_json.hpp"
#include "agent/records/requests_json.hpp"
#include "agent/service/authorize.hpp"
#include "agent/service/enroll.hpp"
#include "agent/service/ice_servers.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/test_service.hpp"

namespace brisvan::service {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using ::testing::HasSubstr;
using brisvan::test::TestService;

constexpr const char* ICE = R"([{"urls": ["stun:127.0.0.1:3478"]}])";

// Pairs through the service and returns the saved configuration.
records::Config pair(const TestService& service, const brisvan::test::TempDir& dir, HttpClientSettings settings = {}) {
  runtime::Runtime rt(2);
  rt.block_on([&]() -> asio::awaitable<void> {
    // Named, not temporaries: g++ 12 destroys temporaries of a co_await expression twice.
    std::string site = service.site(), name = "Desk", code = service.new_code();
    std::filesystem::path folder = dir / "recv", state = dir.path();
    co_await enroll_agent(std::move(site), std::move(name), std::move(folder), std::move(code), std::move(state),
                          std::move(settings));
  }());
  return records::read_config(dir / "agent.json");
}

// A blocking WebSocket client with a read limit, for the session checks.
class Socket {
 public:
  explicit Socket(const TestService& service, std::chrono::seconds limit = std::chrono::seconds(10))
      : ws_(io_), limit_(limit) {
    asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(service.port()));
    ws_.next_layer().connect(at);
    ws_.handshake("127.0.0.1:" + std::to_string(service.port()), "/api/socket");
  }
  void send(const std::string& text) { ws_.write(asio::buffer(text)); }
  void login(const std::string& id, const std::string& token) {
    send(R"({"type":"login","id":")" + id + R"(","token":")" + token + R"("})");
  }
  // The next text message, or "closed <code>", or "error: ..." ("timed out" after the limit).
  std::string read() {
    boost::beast::flat_buffer buffer;
    std::optional<boost::system::error_code> result;
    ws_.async_read(buffer, [&](boost::system::error_code ec, std::size_t) { result = ec; });
    io_.restart();
    io_.run_for(limit_);
    if (!result) {
      ws_.next_layer().close();
      io_.restart();
      io_.run();
      return "error: timed out";
    }
    auto ec = *result;
    if (ec == websocket::error::closed) return "closed " + std::to_string(ws_.reason().code);
    if (ec) return "error: " + ec.message();
    return boost::beast::buffers_to_string(buffer.data());
  }
  // The next message whose type is `type`, skipping others.
  std::string read_type(const std::string& type) {
    for (int i = 0; i < 20; ++i) {
      auto text = read();
      if (text.find(R"("type": ")" + type + R"(")") != std::string::npos || text.rfind("closed", 0) == 0 ||
          text.rfind("error", 0) == 0) {
        return text;
      }
    }
    return "no " + type;
  }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_;
  std::chrono::seconds limit_;
};

TEST(TestService, PairsOnceWithACodeAndServesIceServers) {
  TestService service({std::nullopt, ICE});
  brisvan::test::TempDir dir;
  auto config = pair(service, dir);
  EXPECT_EQ(config.site, service.site());
  EXPECT_THAT(service.control("GET", "/test/devices"),
              HasSubstr(R"("id": ")" + config.credentials.id.to_string() +
                        R"(", "name": "Desk", "kind": "windows", "online": false)"));

  runtime::Runtime rt(2);
  auto servers = rt.block_on([&]() -> asio::awaitable<std::vector<records::IceServer>> {
    HttpClient client = build_http_client();
    co_return co_await fetch_ice_servers(client, config);
  }());
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].urls, std::vector<std::string>{"stun:127.0.0.1:3478"});

  // A code is good for one pairing.
  auto reused = [&]() -> asio::awaitable<std::string> {
    try {
      std::string site = service.site(), name = "Again", code = "0000000000000000";
      std::filesystem::path folder = dir / "recv", state = dir / "other";
      co_await enroll_agent(std::move(site), std::move(name), std::move(folder), std::move(code), std::move(state));
      co_return "";
    } catch (const std::exception& e) {
      co_return outermost_message(e);
    }
  };
  EXPECT_EQ(rt.block_on(reused()), "Pairing failed. Generate a new code and try again.");
}

TEST(TestService, RelaysSignalsAndActivityBetweenItsDevices) {
  TestService service({std::nullopt, ICE});
  brisvan::test::TempDir dir;
  auto config = pair(service, dir);
  std::string agent = config.credentials.id.to_string();
  auto [phone, phone_token] = service.add_device("Phone", "phone");

  Socket agent_socket(service);
  agent_socket.login(agent, config.credentials.token);
  EXPECT_EQ(agent_socket.read(), R"({"type": "ready", "ice_servers": [{"urls": ["stun:127.0.0.1:3478"]}]})");
  EXPECT_THAT(agent_socket.read_type("devices"),
              HasSubstr(R"({"id": ")" + phone + R"(", "name": "Phone", "kind": "phone", "online": false})"));

  Socket phone_socket(service);
  phone_socket.login(phone, phone_token);
  EXPECT_THAT(phone_socket.read_type("ready"), HasSubstr("ready"));
  EXPECT_THAT(agent_socket.read_type("devices"), HasSubstr(R"("kind": "phone", "online": true})"));
  // A device's kind can change; everyone online is told.
  service.set_kind(phone, "browser");
  EXPECT_THAT(agent_socket.read_type("devices"), HasSubstr(R"("kind": "browser", "online": true})"));
  service.set_kind(phone, "phone");
  EXPECT_THAT(agent_socket.read_type("devices"), HasSubstr(R"("kind": "phone", "online": true})"));

  std::string session = "5b0fd2a6-6b1b-4c4c-9d3c-1f0e4c0b7a11";
  agent_socket.send(R"({"type":"signal","to":")" + phone + R"(","session":")" + session +
                    R"(","signal":{"type":"reject"}})");
  EXPECT_EQ(phone_socket.read_type("signal"), R"({"type": "signal", "from": ")" + agent + R"(", "session": ")" +
                                                  session + R"(", "signal": {"type": "reject"}})");
  // A device that is not online makes the session unavailable for its sender.
  auto [offline, unused] = service.add_device("Laptop", "browser");
  phone_socket.send(R"({"type":"signal","to":")" + offline + R"(","session":")" + session +
                    R"(","signal":{"type":"reject"}})");
  EXPECT_EQ(phone_socket.read_type("unavailable"), R"({"type": "unavailable", "session": ")" + session + R"("})");

  std::string activity = R"({"id":")" + session + R"(","peer":")" + phone +
                         R"(","state":"receiving","route":null,"done":0,"total":0})";
  agent_socket.send(R"({"type":"activity","activity":)" + activity + "}");
  EXPECT_THAT(phone_socket.read_type("activity"), HasSubstr(R"("device": ")" + agent + R"(")"));
  EXPECT_THAT(service.control("GET", "/test/activity"), HasSubstr(R"("state": "receiving")"));

  service.control("POST", "/test/close", R"({"device": ")" + agent + R"(", "code": 4000})");
  EXPECT_EQ(agent_socket.read_type("none"), "closed 4000");
  service.control("POST", "/test/devices/" + phone + "/remove");
  EXPECT_EQ(phone_socket.read_type("none"), "closed 4003");
  EXPECT_THAT(service.control("GET", "/test/sessions"), HasSubstr(R"("close_code": 4003)"));
}

TEST(TestService, MisbehavesWhenTold) {
  TestService service;
  brisvan::test::TempDir dir;
  auto config = pair(service, dir);
  std::string id = config.credentials.id.to_string();

  service.set_socket_mode(R"({"mode": "refuse", "status": 503, "count": 1})");
  EXPECT_THROW(Socket{service}, boost::system::system_error);

  service.set_socket_mode(R"({"mode": "close", "code": 4003, "count": 1})");
  Socket removed(service);
  removed.login(id, config.credentials.token);
  EXPECT_EQ(removed.read(), "closed 4003");

  service.set_socket_mode(R"({"mode": "unknown-event", "count": 1})");
  Socket odd(service);
  odd.login(id, config.credentials.token);
  EXPECT_THAT(odd.read_type("ready"), HasSubstr("ready"));
  EXPECT_EQ(odd.read(), R"({"type": "surprise", "value": 1})");

  service.set_socket_mode(R"({"mode": "silent", "count": 1})");
  Socket silent(service, std::chrono::seconds(1));
  silent.login(id, config.credentials.token);
  EXPECT_EQ(silent.read(), "error: timed out");

  // Back to normal; unknown credentials are a removed agent.
  Socket stranger(service);
  stranger.login(id, "wrong");
  EXPECT_EQ(stranger.read(), "closed 4003");
}

TEST(TestService, KeepsItsPairingsAndCodesAcrossARestart) {
  TestService service({std::nullopt, ICE, true});
  brisvan::test::TempDir dir;
  auto config = pair(service, dir);
  auto [phone, phone_token] = service.add_device("Phone", "phone");
  const std::string code = service.new_code();
  const std::string site = service.site();
  Socket before(service);
  before.login(phone, phone_token);
  EXPECT_THAT(before.read_type("ready"), HasSubstr("ready"));

  service.kill();
  EXPECT_THAT(before.read_type("none"), ::testing::StartsWith("error"));
  EXPECT_ANY_THROW(service.control("GET", "/test/devices"));
  service.restart();
  EXPECT_EQ(service.site(), site);
  const std::string devices = service.control("GET", "/test/devices");
  EXPECT_THAT(devices, HasSubstr(R"("id": ")" + config.credentials.id.to_string() + R"(", "name": "Desk")"));
  EXPECT_THAT(devices, HasSubstr(R"("id": ")" + phone + R"(", "name": "Phone", "kind": "phone", "online": false)"));
  // The same credentials log in again, and a code made before still pairs.
  Socket after(service);
  after.login(phone, phone_token);
  EXPECT_THAT(after.read_type("ready"), HasSubstr("ready"));
  std::filesystem::create_directories(dir / "second");
  runtime::Runtime rt(2);
  rt.block_on([&]() -> asio::awaitable<void> {
    std::string site_copy = site, name = "Second", code_copy = code;
    std::filesystem::path folder = dir / "recv", state = dir / "second";
    co_await enroll_agent(std::move(site_copy), std::move(name), std::move(folder), std::move(code_copy),
                          std::move(state));
  }());
  EXPECT_THAT(service.control("GET", "/test/devices"), HasSubstr(R"("name": "Second")"));
}

TEST(TestService, ServesHttpsAndRedeemsPicks) {
  auto pki = brisvan::test::make_test_pki({"localhost"}, {});
  TestService service({pki, ""});
  brisvan::test::TempDir dir;
  auto config = pair(service, dir, HttpClientSettings{HTTP_TIMEOUT, pki.ca_pem});
  EXPECT_THAT(config.site, ::testing::StartsWith("https://localhost:"));
  auto [phone, unused] = service.add_device("Phone", "phone");
  std::string code = service.new_pick(phone, "folder");

  runtime::Runtime rt(2);
  auto target = rt.block_on([&]() -> asio::awaitable<std::string> {
    HttpClient client(HttpClientSettings{HTTP_TIMEOUT, pki.ca_pem});
    auto request = authorize_request(client.post(config.site + "/api/redeem"), config);
    records::set_redeem_body(request.message(), code);
    auto response = co_await client.send(std::move(request));
    response.check_status();
    std::string body = co_await response.body();
    co_return json::to_json(records::parse_pick_target(as_bytes(body)));
  }());
  EXPECT_EQ(target, R"({"to":")" + phone + R"(","picker":"folder"})");
}

}  // namespace
}  // namespace brisvan::service

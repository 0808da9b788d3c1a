#include "agent/service/ice_servers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/records/server_event_json.hpp"
#include "runtime/runtime.hpp"
#include "scripted_server.hpp"
#include "support/test_pki.hpp"

namespace brisvan::service {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::ScriptedServer;
using ::testing::HasSubstr;
namespace asio = boost::asio;

const brisvan::test::TestPki& pki() {
  static const auto made = brisvan::test::make_test_pki({"localhost"}, {});
  return made;
}

records::Config config_for(const ScriptedServer& server, std::string token = "tok-1") {
  records::Config config;
  config.site = server.base();
  config.credentials.id = Uuid({0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f,
                                0xe0, 0xc8});
  config.credentials.token = std::move(token);
  return config;
}

// The servers written back as JSON, or "error: " and the chain.
std::string fetch(const records::Config& config, std::chrono::milliseconds timeout = 15000ms) {
  HttpClient client(HttpClientSettings{timeout, pki().ca_pem});
  runtime::Runtime rt(2);
  return rt.block_on([&]() -> asio::awaitable<std::string> {
    try {
      co_return json::to_json(co_await fetch_ice_servers(client, config));
    } catch (const std::exception& e) {
      co_return "error: " + error_chain(e);
    }
  }());
}

TEST(FetchIceServers, SendsTheCredentialsAndReadsTheList) {
  ScriptedServer server(pki());
  server.reply(Reply::json(R"( [ {"urls":["stun:a"],"extra":{"x":[1]}},
      {"urls":["turn:b","turns:c"],"username":"u","credential":"p"} ] )"));
  EXPECT_EQ(fetch(config_for(server)),
            R"([{"urls":["stun:a"],"username":"","credential":""},)"
            R"({"urls":["turn:b","turns:c"],"username":"u","credential":"p"}])");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_THAT(server.requests()[0], ::testing::StartsWith("GET /api/ice HTTP/1.1\r\n"));
  EXPECT_THAT(server.requests()[0],
              HasSubstr("\r\nAuthorization: Bearer 67e55044-10b1-426f-9247-bb680e5fe0c8.tok-1\r\n"));
}

TEST(FetchIceServers, BodyMustBeOneArray) {
  ScriptedServer server(pki());
  auto config = config_for(server);
  struct Case {
    std::string body, expected;
  };
  std::vector<Case> cases = {
      {" \t\r\n[ ]\n", "[]"},
      {"", "error: error decoding response body: EOF while parsing a value at line 1 column 0"},
      {"[] x", "error: error decoding response body: trailing characters at line 1 column 4"},
      {"{}", "error: error decoding response body: invalid type: map, expected a sequence at line 1 column 0"},
      {"[{}]", "error: error decoding response body: missing field `urls` at line 1 column 3"},
  };
  for (const auto& c : cases) {
    server.reply(Reply::json(c.body));
    EXPECT_EQ(fetch(config), c.expected) << c.body;
  }
}

TEST(FetchIceServers, StatusErrorsLeaveTheBodyUnread) {
  ScriptedServer server(pki());
  // The head says a body follows, which never comes: a status error must not wait for it.
  server.reply(Reply{{{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 100\r\n\r\n"}}, true});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(config_for(server), 5000ms),
            "error: HTTP status client error (401 Unauthorized) for url (" + server.base() + "/api/ice)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // A redirect is read as the reply it is.
  server.reply(Reply::text(302, "Found", "<html>moved</html>", "Location: /elsewhere\r\n"));
  EXPECT_THAT(fetch(config_for(server)), ::testing::StartsWith("error: error decoding response body: "));
  EXPECT_EQ(server.connections(), 2);
}

TEST(FetchIceServers, TokenThatNoHeaderMayCarryFailsBeforeConnecting) {
  ScriptedServer server(pki());
  server.reply(Reply::json("[]"));
  EXPECT_EQ(fetch(config_for(server, "a\nb")), "error: builder error: failed to parse header value");
  EXPECT_EQ(fetch(config_for(server, std::string("a\x7f"))), "error: builder error: failed to parse header value");
  EXPECT_EQ(server.connections(), 0);
  // A tab and bytes above 127 are allowed.
  EXPECT_EQ(fetch(config_for(server, "a\tb\xc3\xa9")), "[]");
  EXPECT_THAT(server.requests().at(0), HasSubstr(".a\tb\xc3\xa9\r\n"));
}

}  // namespace
}  // namespace brisvan::service

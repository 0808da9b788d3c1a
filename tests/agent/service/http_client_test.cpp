/*
 * Drives HttpClient over real loopback connections to a scripted server and compares status, body
 * and error text exactly where the wording is fixed. Most tests go through get(), which runs one
 * exchange on a runtime of its own and turns an exception into its chain of messages. The errors
 * fall into groups by how far the exchange got: a builder error before the network, a send error
 * until the head has arrived, a status error on request, and a body error after that.
 */
#include "agent/service/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "runtime/runtime.hpp"
#include "scripted_server.hpp"
#include "support/test_pki.hpp"

namespace brisvan::service {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::ScriptedServer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace asio = boost::asio;

// Every test talks to its own CA, which the system's store does not hold.
const brisvan::test::TestPki& pki() {
  static const auto made = brisvan::test::make_test_pki({"localhost"}, {"127.0.0.2"});
  return made;
}

HttpClientSettings trusting_test_ca(std::chrono::milliseconds timeout = 15000ms) {
  return HttpClientSettings{timeout, pki().ca_pem};
}

// `status` stays 0 when no head arrived; after a status or body error it still holds the code
// received.
struct Outcome {
  unsigned status = 0;
  std::string body;
  std::string error;  // the chain, when the exchange failed
};

// GET url; the status is checked when check is set; the body read unless the status failed.
Outcome get(const HttpClient& client, const std::string& url, bool check = false) {
  runtime::Runtime rt(2);
  return rt.block_on([&]() -> asio::awaitable<Outcome> {
    Outcome out;
    try {
      auto response = co_await client.send(client.get(url));
      out.status = response.status();
      // Throws for an error status, so the body is then left unread and `body` stays empty.
      if (check) response.check_status();
      out.body = co_await response.body();
    } catch (const std::exception& e) {
      out.error = error_chain(e);
    }
    co_return out;
  }());
}

TEST(HttpClient, TalksTlsToAServerItsRootsVouchFor) {
  ScriptedServer server(pki());
  server.reply(Reply::json("[1,2]"));
  auto out = get(HttpClient(trusting_test_ca()), server.base() + "/api/ice?x=1");
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.status, 200u);
  EXPECT_EQ(out.body, "[1,2]");
  ASSERT_EQ(server.requests().size(), 1u);
  std::string request = server.requests()[0];
  EXPECT_THAT(request, StartsWith("GET /api/ice?x=1 HTTP/1.1\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nHost: localhost:" + std::to_string(server.port()) + "\r\n"));
  EXPECT_THAT(request, Not(HasSubstr("User-Agent")));
  EXPECT_EQ(server.server_names(), std::vector<std::string>{"localhost"});
}

TEST(HttpClient, ChecksTheCertificateAndItsName) {
  ScriptedServer server(pki());
  server.reply(Reply::json("[]"));
  // The system's store does not know the test CA.
  auto unknown = get(build_http_client(), server.base() + "/x");
  EXPECT_EQ(unknown.error, "error sending request for url (" + server.base() + "/x): certificate verify failed: "
                           "self-signed certificate in certificate chain");
  // 127.0.0.1 is not among the certificate's names.
  auto wrong_name = get(HttpClient(trusting_test_ca()), server.base("127.0.0.1") + "/x");
  EXPECT_EQ(wrong_name.error, "error sending request for url (" + server.base("127.0.0.1") +
                                  "/x): certificate verify failed: IP address mismatch");
  // The same server accepts the same client under the right name, so the failure above came from
  // the name check.
  EXPECT_EQ(get(HttpClient(trusting_test_ca()), server.base() + "/x").error, "");
  // 127.0.0.2 is, as an address.
  ScriptedServer by_address(pki(), "127.0.0.2");
  by_address.reply(Reply::json("[]"));
  EXPECT_EQ(get(HttpClient(trusting_test_ca()), by_address.base("127.0.0.2") + "/x").error, "");
  // TLS server names are for host names, so none is sent for an IP address.
  EXPECT_TRUE(by_address.server_names().empty());
}

TEST(HttpClient, StatusErrorsNameTheStatusAndTheUrl) {
  ScriptedServer server(pki());
  struct Case {
    unsigned code;
    std::string reason, expected;
  };
  // The reason in the message follows from the code and not from the server's words: 404 sent as
  // "Whatever" reads "Not Found". Codes 400 to 499 are client errors and 500 to 599 server errors;
  // 302 and 600 lie outside both and pass.
  std::vector<Case> cases = {
      {401, "Unauthorized", "HTTP status client error (401 Unauthorized) for url (URL)"},
      {404, "Whatever", "HTTP status client error (404 Not Found) for url (URL)"},
      {499, "X", "HTTP status client error (499 <unknown status code>) for url (URL)"},
      {503, "Busy", "HTTP status server error (503 Service Unavailable) for url (URL)"},
      {599, "X", "HTTP status server error (599 <unknown status code>) for url (URL)"},
      {302, "Found", ""},
      {600, "X", ""},
  };
  HttpClient client(trusting_test_ca());
  for (const auto& c : cases) {
    server.reply(Reply::text(c.code, c.reason, "body", c.code == 302 ? "Location: https://localhost:1/\r\n" : ""));
    std::string url = server.base() + "/api/ice";
    auto out = get(client, url, true);
    std::string expected = c.expected;
    // The server's port is known only at run time, so the real address is put in for the capital
    // URL here.
    if (auto at = expected.find("URL"); at != std::string::npos) expected.replace(at, 3, url);
    EXPECT_EQ(out.status, c.code);
    EXPECT_EQ(out.error, expected) << c.code;
    // Redirects are handed back as they are.
    if (expected.empty()) {
      EXPECT_EQ(out.body, "body");
    }
  }
  // One connection per case: none is reused, even though the client is shared.
  EXPECT_EQ(server.connections(), static_cast<int>(cases.size()));
}

TEST(HttpClient, OneLimitFromConnectingToTheLastByte) {
  ScriptedServer server(pki());
  HttpClient client(trusting_test_ca(800ms));
  // The head comes at once, the body a byte every 200 ms: the limit is for the whole.
  Reply slow{{{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n"}}};
  // The whole body would take 20 * 200 ms = 4 s, while each gap is well under the 800 ms limit. A
  // limit that started afresh with each read would never fire; one for the whole exchange ends it
  // after about four bytes.
  for (int i = 0; i < 20; ++i) slow.pieces.push_back({"x", 200ms});
  server.reply(slow);
  auto start = std::chrono::steady_clock::now();
  auto out = get(client, server.base() + "/");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(out.error, "request or response body error: operation timed out");
  EXPECT_GE(took, 750ms);
  EXPECT_LT(took, 2s);

  // No head at all.
  server.reply(Reply{{}, true});
  out = get(client, server.base() + "/");
  // The same timeout is a send error here, with the URL, because no head had arrived.
  EXPECT_EQ(out.error, "error sending request for url (" + server.base() + "/): operation timed out");

  // A TLS handshake that never comes.
  boost::asio::io_context io;
  // The system completes the TCP connection for a listening socket even though accept is never
  // called, so the client connects and then waits in the handshake.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::string url = "https://localhost:" + std::to_string(silent.local_endpoint().port()) + "/";
  out = get(client, url);
  EXPECT_EQ(out.error, "error sending request for url (" + url + "): operation timed out");
}

TEST(HttpClient, TransportFailuresAreSendErrors) {
  int closed_port;
  {
    // Port 0 lets the system pick a free port. The acceptor must be gone before the request, so
    // that nothing listens there and the connection is refused.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  auto out = get(build_http_client(), url);
  EXPECT_EQ(out.error, "error sending request for url (" + url + "): Connection refused (os error 111)");

  // A server that closes before replying.
  ScriptedServer server;
  server.reply(Reply{});
  out = get(build_http_client(), server.base() + "/");
  EXPECT_THAT(out.error, StartsWith("error sending request for url (" + server.base() + "/): "));

  // A body cut short.
  server.reply(Reply{{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}}});
  // The head promises 10 bytes and 3 come, so the early close counts as a failure of the body.
  out = get(build_http_client(), server.base() + "/");
  EXPECT_THAT(out.error, StartsWith("request or response body error: "));
}

TEST(HttpClient, PlainHttpAndUnframedBodies) {
  ScriptedServer server;
  // With neither a length nor chunks, the close itself marks the end of the body, so here it is no
  // error.
  server.reply(Reply{{{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end"}}});
  auto out = get(build_http_client(), server.base() + "/");
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.body, "until the end");

  ScriptedServer secure(pki());
  secure.reply(Reply{{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"}}});
  // The chunks of 3 and 2 bytes are joined without their size lines, and the chunk of size 0 ends
  // the body.
  out = get(HttpClient(trusting_test_ca()), secure.base() + "/");
  EXPECT_EQ(out.body, "abcde");
}

// No server is needed here: a URL without a base, without a host or with a scheme other than the
// web's is turned down while the request is built.
TEST(HttpClient, UrlsThatCannotBeSentFailBeforeTheNetwork) {
  HttpClient client = build_http_client();
  EXPECT_EQ(get(client, "/api/ice").error, "builder error: relative URL without a base");
  EXPECT_EQ(get(client, "https://:1/").error, "builder error: empty host");
  EXPECT_EQ(get(client, "ftp://localhost/").error, "builder error: URL scheme is not allowed");
}

}  // namespace
}  // namespace brisvan::service

/*
 * Drives the two halves of the LAN session handshake, first against each other and then each one
 * against a raw OpenSSL peer. The accepting half, lan_session_handshake, reads a token over TLS
 * and answers it with one byte; the connecting half checks the certificate, sends the token and
 * needs that byte. The raw peers use blocking calls, so they run on threads of their own while the
 * half under test runs inside rt.block_on. Failures come back as text through error_of, where an
 * empty string means that nothing was thrown.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "lan_fixture.hpp"

namespace brisvan::lan::test {
namespace {

using Handshake = LanFixture;

// The server sends both of its packets before the client reads either, so the reads show that a
// packet of LAN_CHUNK_SIZE bytes and the three-byte one behind it keep their order and their
// boundary.
TEST_F(Handshake, BothEndsExchangePacketsAfterTheToken) {
  auto streams = pair();
  LanStream& server = streams.first;
  LanStream& client = streams.second;
  Bytes small{1, 2, 3};
  Bytes full(LAN_CHUNK_SIZE, 0x5a);
  rt.block_on(client.send_packet(small));
  EXPECT_EQ(rt.block_on(server.recv_packet()), small);
  rt.block_on(server.send_packet(full));
  rt.block_on(server.send_packet(small));
  EXPECT_EQ(rt.block_on(client.recv_packet()), full);
  EXPECT_EQ(rt.block_on(client.recv_packet()), small);
}

TEST_F(Handshake, TokensAreFreshLowerCaseHex) {
  std::string other = random_lan_token();
  for (const std::string& t : {token, other}) {
    ASSERT_EQ(t.size(), LAN_TOKEN_HEX_LEN);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  }
  EXPECT_NE(token, other);
}

// The receiver trusts exactly the offered certificate and the name brisvan.local.
TEST_F(Handshake, ServerCertificateMustBeTheOfferedOneWithTheName) {
  LanCertificate other = make_lan_certificate();
  // This certificate is both offered and presented in its case, so trust in it holds and only the
  // name check can fail.
  LanCertificate unnamed = make_lan_certificate("other.local");
  struct Case {
    const char* name;
    const LanCertificate& offered;
    const LanCertificate& presented;
    const char* reason;
  } cases[] = {
      {"other certificate", cert, other, "self-signed certificate"},
      {"without the name", unnamed, unnamed, "hostname mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tcp::acceptor acceptor(rt.io(), loopback(0));
    // The accepting half runs on its own strand while block_on drives the client below. With
    // use_future its exception is kept until served.get() rethrows it.
    auto served = asio::co_spawn(
        asio::make_strand(rt.io()),
        [&]() -> asio::awaitable<void> {
          auto socket = co_await acceptor.async_accept(asio::use_awaitable);
          co_await lan_session_handshake(std::move(socket), make_lan_server_config(c.presented), token);
        },
        asio::use_future);
    auto config = make_lan_client_config(c.offered.der);
    std::string error = error_of([&] {
      rt.block_on(connect_lan_peer(token, acceptor.local_endpoint(), config));
    });
    EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // The client breaks off during TLS, so the accepting half fails too. The wait also has to come
    // before the iteration ends, because the coroutine refers to acceptor and c.
    EXPECT_ANY_THROW(served.get());
  }
}

// The sender's half against a raw client: the right token gets the byte 1,
// anything else gets the connection closed without a byte.
TEST_F(Handshake, SenderAnswersOnlyTheRightToken) {
  std::string wrong = token;
  // Changes the last of the 64 characters and keeps it a hex digit: 'a' becomes 'b', anything else
  // becomes 'a'. A comparison that stopped early would accept this token.
  wrong[63] = wrong[63] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    std::string sent;
    bool accepted;
    const char* server_error;
  } cases[] = {
      {"right token", token, true, ""},
      {"last byte differs", wrong, false, "Invalid LAN session"},
      {"upper-case token", [&] {
         std::string t = token;
         for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         // A token of digits alone has no upper-case form and would still be the right one. Then
         // 64 letters A stand in, which have the right length and cannot match.
         return t == token ? std::string(64, 'A') : t;
       }(),
       false, "Invalid LAN session"},
      {"short token, then close", token.substr(0, 20), false, "early eof"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tcp::acceptor acceptor(rt.io(), loopback(0));
    std::uint16_t port = acceptor.local_endpoint().port();
    // Starts at -1, which neither outcome stores, so a client that never got as far as its read
    // cannot pass for either.
    std::atomic<int> reply{-1};
    std::thread client([&] {
      SSL_CTX* ctx = raw_client_ctx();
      {
        RawTls tls(raw_connect(port), ctx, false);
        tls.write(c.sent.data(), c.sent.size());
        // With 20 of 64 characters sent, the server still waits for 44 more. The close ends that
        // wait as "early eof"; without it the deadline would be reported instead.
        if (c.sent.size() < LAN_TOKEN_HEX_LEN) tls.close_orderly();
        std::uint8_t byte = 0;
        // 256 lies outside the range of a byte, so it marks a connection that ended without an
        // answer.
        reply = tls.read_exact(&byte, 1) ? byte : 256;
      }
      SSL_CTX_free(ctx);
    });
    std::string error = error_of([&] {
      // The closure is a temporary that lives until block_on returns, which keeps its captures
      // valid for the whole coroutine. An awaitable kept beyond this statement would refer to a
      // destroyed closure.
      rt.block_on([&]() -> asio::awaitable<void> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        set_no_delay(socket);
        auto stream = co_await lan_session_handshake(std::move(socket), server_config, token);
        co_await stream.finish();
      }());
    });
    // The thread uses locals of this iteration by reference and stores reply last, so it must be
    // joined before the checks.
    client.join();
    EXPECT_EQ(error, c.server_error);
    EXPECT_EQ(reply.load(), c.accepted ? LAN_SESSION_ACCEPTED : 256);
  }
}

// The receiver's half against a raw sender that answers with other bytes or none.
TEST_F(Handshake, ReceiverNeedsTheAcceptedByte) {
  // The replies 0 and 2 lie on either side of the accepted 1, so a test for any nonzero byte would
  // fail on 2. The two closes differ in whether close_notify is sent, yet the receiver must report
  // them alike.
  struct Case {
    const char* name;
    int reply;  // -1: close orderly without a reply, -2: close abruptly
    const char* error;
  } cases[] = {
      {"byte 1", 1, ""},
      {"byte 0", 0, "The LAN peer did not accept the session"},
      {"byte 2", 2, "The LAN peer did not accept the session"},
      {"orderly close", -1, "unexpected end of file"},
      {"abrupt close", -2, "unexpected end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSender sender;
    start_raw_sender(
        sender,
        [&](RawTls& tls) {
          if (c.reply >= 0) {
            std::uint8_t byte = static_cast<std::uint8_t>(c.reply);
            tls.write(&byte, 1);
          } else if (c.reply == -1) {
            tls.close_orderly();
          } else {
            tls.close_abrupt();
          }
          std::uint8_t rest;
          tls.read_exact(&rest, 1);  // until the receiver goes away
        },
        false);
    std::string error = error_of([&] { connect(sender.listener.port()); });
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(Handshake, SilentSenderFailsTheConnectAfterItsLimit) {
  std::promise<void> release;
  auto released = release.get_future();
  RawSender sender;
  // TLS is already up when this callback gets its session, so what the connecting side misses is
  // the reply to its token. The connection stays open until release is set.
  start_raw_sender(sender, [&](RawTls&) { released.wait(); }, false);
  auto start = Clock::now();
  std::string error = error_of([&] { connect(sender.listener.port()); });
  double elapsed = seconds_since(start);
  release.set_value();
  EXPECT_EQ(error, "deadline has elapsed");
  // The lower bound catches a connect that gives up early, the upper one a limit that fires late.
  EXPECT_GE(elapsed, 1.29);
  EXPECT_LT(elapsed, 1.6);
}

TEST_F(Handshake, SenderGivesEachConnectionItsLimit) {
  tcp::acceptor acceptor(rt.io(), loopback(0));
  std::uint16_t port = acceptor.local_endpoint().port();
  std::promise<void> release;
  auto released = release.get_future();
  std::atomic<bool> got_byte{false};
  std::thread client([&] {
    SSL_CTX* ctx = raw_client_ctx();
    {
      RawTls tls(raw_connect(port), ctx, false);
      released.wait();  // the token comes too late
      tls.write(token.data(), token.size());
      std::uint8_t byte;
      got_byte = tls.read_exact(&byte, 1);
    }
    SSL_CTX_free(ctx);
  });
  // The clock starts before the accept, so the measured time covers the TLS handshake as well as
  // the wait for the token.
  auto start = Clock::now();
  std::string error = error_of([&] {
    rt.block_on([&]() -> asio::awaitable<void> {
      auto socket = co_await acceptor.async_accept(asio::use_awaitable);
      co_await lan_session_handshake(std::move(socket), server_config, token);
    }());
  });
  double elapsed = seconds_since(start);
  // Set only after the failure has been timed, so the token is written once the server has given
  // up, and no byte may come back for it.
  release.set_value();
  client.join();
  EXPECT_EQ(error, "deadline has elapsed");
  EXPECT_GE(elapsed, 0.74);
  EXPECT_LT(elapsed, 1.0);
  EXPECT_FALSE(got_byte.load());
}

}  // namespace
}  // namespace brisvan::lan::test

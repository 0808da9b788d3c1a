/*
 * Tests the sender's wait for its one right dialer, with unwanted peers around. The fixture brings
 * up an interface with private and public addresses and a real offer on it; a test starts the
 * accept as a future, lets raw connections from chosen source addresses get in first, and then
 * dials properly or waits for the window to end. The raw peers run on their own threads because
 * the test's thread blocks in the dial or in the future.
 */
#include "agent/lan/lan_accept.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <future>
#include <thread>

#include "agent/lan/lan_offer.hpp"
#include "base/base64.hpp"
#include "lan_fixture.hpp"
#include "private_net.hpp"

namespace brisvan::lan::test {
namespace {

constexpr const char* HERE = "10.20.0.1";  // private: what the sender offers and the right dialer uses

struct Accept : LanFixture {
  TestInterface net{"accept0", {"10.20.0.1/24", "198.51.100.7/32", "172.32.0.1/32", "172.31.0.9/32"}};
  LanOffer lan = make_lan_offer(rt.executor());
  std::uint16_t port = lan.listener.local_endpoint().port();

  // One call yields one peer. The listener belongs to the fixture and stays open, so a test can
  // call this again for its next case.
  std::future<LanStream> serve(LanAcceptLimits limits = {}) {
    return asio::co_spawn(asio::make_strand(rt.io()), accept_lan_peer(lan.listener, lan.config, lan.token, limits),
                          asio::use_future);
  }
  // Uses nothing but the offer's token and certificate, as a real receiver would, and blocks until
  // the handshake is done.
  LanStream dial_right() {
    auto config = make_lan_client_config(cert_der());
    return rt.block_on(connect_lan_peer(lan.token, {asio::ip::make_address(HERE), port}, config));
  }
  Bytes cert_der() { return base64_decode(lan.offer.certificate); }
};

// Each intruder connects first; the right dialer comes right after it and must
// still get in, and the intruder's connection is closed.
TEST_F(Accept, IntrudersDoNotKeepTheRightDialerOut) {
  std::string wrong = lan.token;
  // One changed character keeps the token's length and alphabet, so it can only be refused by
  // comparing it.
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    std::function<void(int fd)> act;  // runs on the intruder's thread, then the end is awaited
    double closed_by;                 // seconds until the intruder must be closed
  };
  // Makes an intruder that finishes TLS, sends `sent` and then waits. With the empty string it
  // stays silent after TLS. The read must fail, because a reply byte would mean the intruder was
  // accepted.
  auto tls_then = [&](std::string sent) {
    return [this, sent](int fd) {
      SSL_CTX* ctx = raw_client_ctx();
      {
        RawTls tls(fd, ctx, false);
        tls.write(sent.data(), sent.size());
        std::uint8_t byte = 0;
        EXPECT_FALSE(tls.read_exact(&byte, 1)) << "an intruder got a reply byte";
      }
      SSL_CTX_free(ctx);
    };
  };
  Case cases[] = {
      {"public source", "198.51.100.7", HERE, nullptr, 0.2},
      {"just outside 172.16/12", "172.32.0.1", HERE, nullptr, 0.2},
      {"loopback", "127.0.0.1", "127.0.0.1", nullptr, 0.2},
      {"silent after connecting", "172.31.0.9", HERE, nullptr, 1.2},
      {"silent after TLS", HERE, HERE, tls_then(""), 1.2},
      {"half a token", HERE, HERE, tls_then(lan.token.substr(0, 32)), 1.2},
      {"wrong token", HERE, HERE, tls_then(wrong), 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto served = serve();
    auto start = Clock::now();
    // Stays at -1 when the connection was not seen to end, which the check for 0 or more below
    // turns into a failure.
    std::atomic<double> closed_after{-1};
    std::promise<void> connected;
    std::thread intruder([&] {
      int fd = raw_connect_from(c.from, c.to, port);
      // The duplicate keeps the socket alive after fd is closed, so the connection does not end
      // from this side and the thread can still watch for the sender's close.
      int watched = ::dup(fd);
      // Set after the connect, so the intruder is already queued when the right dialer arrives.
      connected.set_value();
      if (c.act) {
        c.act(fd);  // the session owns and closes fd
      } else {
        ::close(fd);
        fd = -1;
      }
      if (ends_within(watched, std::chrono::milliseconds(2000))) closed_after = seconds_since(start);
      ::close(watched);
    });
    connected.get_future().wait();
    LanStream client = dial_right();
    LanStream server = served.get();
    intruder.join();
    Bytes ping{7, 7, 7};
    rt.block_on(server.send_packet(ping));
    EXPECT_EQ(rt.block_on(client.recv_packet()), ping);
    EXPECT_GE(closed_after.load(), 0.0) << "the intruder's connection stayed open";
    // Wrong sources and a wrong token must be cut off within 0.2 s; peers that merely stay silent
    // may use up their handshake limit, hence 1.2 s.
    EXPECT_LT(closed_after.load(), c.closed_by);
  }
}

TEST_F(Accept, TheWindowEndsTheWaitAlsoInTheMiddleOfAHandshake) {
  struct Case {
    const char* name;
    LanAcceptLimits limits;
    int stall_at_ms;  // a dialer that connects then stays silent; -1: nobody
    double min, max;
  } cases[] = {
      {"nobody comes, the real window", {}, -1, 2.39, 2.9},
      {"a dialer stalls as the window ends", {.window = 500ms}, 300, 0.49, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = Clock::now();
    auto served = serve(c.limits);
    std::thread staller;
    if (c.stall_at_ms >= 0) {
      staller = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.stall_at_ms));
        int fd = raw_connect_from(HERE, HERE, port);
        ends_within(fd, std::chrono::milliseconds(2000));
        ::close(fd);
      });
    }
    std::string error = error_of([&] { served.get(); });
    // Taken before the join, since the staller may go on watching its socket for up to 2 s.
    double elapsed = seconds_since(start);
    if (staller.joinable()) staller.join();
    EXPECT_EQ(error, "The peer could not reach a private interface");
    EXPECT_GE(elapsed, c.min);
    EXPECT_LT(elapsed, c.max);
  }
}

}  // namespace
}  // namespace brisvan::lan::test

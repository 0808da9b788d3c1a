/*
 * Tests how a receiver turns a LAN offer into one authenticated connection. The first tests feed
 * it bad offers and single addresses without any peer; the later ones put addresses on a test
 * interface, start senders on them and race the dialer against several at once. The sender's side
 * runs as a coroutine or on a thread of its own while the test's thread blocks in the dial, so it
 * has to be started before the dial.
 */
#include "agent/lan/connect_offer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "agent/lan/lan_accept.hpp"
#include "agent/lan/lan_offer.hpp"
#include "lan_fixture.hpp"
#include "private_net.hpp"

namespace brisvan::lan::test {
namespace {

records::SocketAddress at(const std::string& ip, std::uint16_t port) { return {asio::ip::make_address(ip), port}; }

struct ConnectOffer : LanFixture {
  // Certificate and token are the fixture's own, so a sender built from the fixture accepts this
  // offer; the addresses are what a test varies.
  records::LocalOffer offer_for(std::vector<records::SocketAddress> addresses) {
    return {std::move(addresses), lan_certificate_text(cert), token};
  }
  std::string failure(records::LocalOffer offer) {
    return error_of([&] { rt.block_on(connect_lan_offer(std::move(offer))); });
  }
};

TEST_F(ConnectOffer, OfferChecks) {
  std::string upper = token;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string text = lan_certificate_text(cert);
  auto v6 = records::SocketAddress(asio::ip::make_address("fe80::1"), 5000);
  struct Case {
    const char* name;
    records::LocalOffer offer;
    // A token made of digits alone is unchanged by upper-casing and would be a valid one here, so
    // 64 letters 'A' take its place then.
    const char* error;
  } cases[] = {
      {"upper-case token", {{}, text, upper == token ? std::string(64, 'A') : upper}, "Invalid LAN offer"},
      {"63 characters", {{}, text, token.substr(1)}, "Invalid LAN offer"},
      {"13 addresses", {std::vector<records::SocketAddress>(13, at("10.0.0.1", 5000)), text, token},
       "Invalid LAN offer"},
      {"certificate of 2049 bytes", {{}, std::string(2048, 'A') + "=", token}, "Invalid LAN offer"},
      {"certificate with a line break", {{}, text.substr(0, 40) + "\n" + text.substr(40), token}, "invalid base64"},
      {"certificate without its padding", {{}, "AAAAAA", token}, "invalid base64"},
      {"not a certificate", {{}, "AAAA", token}, "Invalid LAN certificate"},
      {"nothing dialable",
       {{v6, at("127.0.0.1", 5000), at("8.8.8.8", 5000), at("172.32.0.1", 50000), at("192.168.1.5", 1023)},
        text,
        token},
       "No authenticated direct LAN path"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = Clock::now();
    std::string error = failure(std::move(c.offer));
    // The text is the whole error chain. Just the part before the first colon is compared, so the
    // wording of a cause does not matter.
    EXPECT_EQ(error.substr(0, error.find(':')), c.error) << error;
    // Far too short for a connection attempt to time out: these offers must fail without waiting
    // for a peer.
    EXPECT_LT(seconds_since(start), 0.2);
  }
  // Twelve addresses and 2048 bytes are still allowed.
  std::string error = failure({std::vector<records::SocketAddress>(12, at("127.0.0.1", 5000)),
                               text + std::string(2048 - text.size(), ' '), token});
  // The padding spaces bring the certificate text to exactly 2048 bytes and also break its base64.
  // Getting this error instead of "Invalid LAN offer" shows that both size checks let the offer
  // through.
  EXPECT_EQ(error, "invalid base64");
}

TEST(DialableAddress, PrivateIpv4OnHighPorts) {
  struct Case {
    records::SocketAddress address;
    bool dialled;
  } cases[] = {
      {at("172.31.255.1", 50000), true}, {at("172.32.0.1", 50000), false}, {at("169.254.10.20", 1024), true},
      {at("192.168.1.5", 1023), false},  {at("10.0.0.1", 65535), true},    {at("127.0.0.1", 5000), false},
      {at("fe80::1", 5000), false},      {at("::ffff:10.0.0.1", 5000), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_dialable_lan_address(c.address), c.dialled) << c.address;
}

// A sender that answers the right token with the wrong byte.
struct WrongByteSender {
  // The listener exists before the thread starts, so its port can go into an offer at once. The
  // thread keeps a reference to the certificate, which must outlive this object, but has its own
  // copy of the token.
  WrongByteSender(const std::string& ip, const LanCertificate& cert, const std::string& token) : listener(ip) {
    thread = std::thread([this, &cert, token] {
      SSL_CTX* ctx = raw_server_ctx(cert);
      try {
        RawTls tls(listener.accept(), ctx, true);
        std::string got(LAN_TOKEN_HEX_LEN, '\0');
        if (tls.read_exact(got.data(), got.size()) && got == token) {
          // The fixture's regular sender answers with LAN_SESSION_ACCEPTED; a zero after the right
          // token must not count as that.
          std::uint8_t zero = 0;
          tls.write(&zero, 1);
        }
        std::uint8_t rest;
        // Keeps the connection open until the dialer ends it, so the dialer has to reject the byte
        // itself and is not helped by a close from this side.
        tls.read_exact(&rest, 1);
      } catch (const std::exception&) {
      }
      SSL_CTX_free(ctx);
    });
  }
  // The thread uses the listener, so it has to end before the members are destroyed.
  ~WrongByteSender() { thread.join(); }
  BoundListener listener;
  std::thread thread;
};

// A port on `ip` that nobody listens on: connections are refused.
std::uint16_t free_port_on(const std::string& ip) {
  // The listener closes on return, which leaves a port number that was free a moment ago.
  BoundListener taken(ip);
  return taken.port();
}

// Among a wrong reply byte, a refused port, an address that never answers and
// one that is not dialled, the one real sender wins, without waiting for the
// silent address's limit.
TEST_F(ConnectOffer, TheAddressThatAuthenticatesWins) {
  TestInterface net("dial0", {"10.30.0.1/24", "10.30.0.2/32", "192.168.77.1/32"});
  tcp::acceptor sender(rt.io(), {asio::ip::make_address("192.168.77.1"), 0});
  std::uint16_t port = sender.local_endpoint().port();
  WrongByteSender wrong("10.30.0.1", cert, token);
  auto served = asio::co_spawn(asio::make_strand(rt.io()), accept_lan_peer(sender, server_config, token),
                               asio::use_future);
  // The real sender comes last in the list, so a dialer that tried the addresses one after another
  // would first have to sit through the silent one.
  auto offer = offer_for({at("10.30.0.1", wrong.listener.port()), at("127.0.0.1", port),
                          at("10.30.0.2", free_port_on("10.30.0.2")), at("10.30.0.99", port),
                          at("192.168.77.1", port)});
  auto start = Clock::now();
  LanStream client = rt.block_on(connect_lan_offer(offer));
  EXPECT_LT(seconds_since(start), 1.0);
  LanStream server = served.get();
  // A packet that crosses from client to server proves that the two streams are ends of the same
  // connection.
  Bytes ping{1, 2, 3, 4};
  rt.block_on(client.send_packet(ping));
  EXPECT_EQ(rt.block_on(server.recv_packet()), ping);
}

TEST_F(ConnectOffer, NoAddressAuthenticates) {
  TestInterface net("dial1", {"10.31.0.1/24", "10.31.0.2/32"});
  WrongByteSender wrong("10.31.0.1", cert, token);
  auto start = Clock::now();
  std::string error = failure(
      offer_for({at("10.31.0.1", wrong.listener.port()), at("10.31.0.2", free_port_on("10.31.0.2"))}));
  EXPECT_EQ(error, "No authenticated direct LAN path");
  // Both addresses fail quickly, one by its reply byte and one by a refusal, so the error must
  // come once the last attempt has failed.
  EXPECT_LT(seconds_since(start), 1.0);
}

// Two addresses reach the same sender: one connection wins and the other,
// still waiting for its handshake, is closed.
TEST_F(ConnectOffer, TheLosersAreClosed) {
  TestInterface net("dial2", {"10.32.0.1/24", "10.32.0.2/32"});
  // Bound to all addresses, so both entries of the offer lead to this one acceptor.
  tcp::acceptor sender(rt.io(), {asio::ip::address_v4::any(), 0});
  std::uint16_t port = sender.local_endpoint().port();
  auto served = asio::co_spawn(asio::make_strand(rt.io()), accept_lan_peer(sender, server_config, token),
                               asio::use_future);
  auto start = Clock::now();
  LanStream client = rt.block_on(connect_lan_offer(offer_for({at("10.32.0.1", port), at("10.32.0.2", port)})));
  EXPECT_LT(seconds_since(start), 1.0) << "the race waited for its loser";
  LanStream server = served.get();
  // The loser's connection waits in the backlog; it must end by itself.
  tcp::socket loser = sender.accept();
  // Nobody serves this connection, so its end can only come from the dialer dropping it after the
  // other one has won.
  EXPECT_TRUE(ends_within(loser.native_handle(), 1000ms));
  Bytes ping{9};
  rt.block_on(server.send_packet(ping));
  // Sent after the loser is gone: closing it must leave the winner usable.
  EXPECT_EQ(rt.block_on(client.recv_packet()), ping);
}

}  // namespace
}  // namespace brisvan::lan::test

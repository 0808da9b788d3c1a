/*
 * Checks how a LAN offer is put together, from the choice of addresses to a connection made with
 * nothing but the offer's contents. lan_offer_addresses is tested as a plain function on invented
 * interface lists, while make_lan_offer reads the real interfaces, so those tests create a
 * TestInterface first and keep it until they end.
 */
#include "agent/lan/lan_offer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/lan/lan_accept.hpp"
#include "base/base64.hpp"
#include "lan_fixture.hpp"
#include "private_net.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::lan::test {
namespace {

// Every address gets the same interface name, so the expected lists can depend on the addresses
// alone.
platform::InterfaceAddress iface(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {"test0", {a, b, c, d}};
}

// Gives ip:port strings in the order received, so the comparisons below check sorting as well as
// content.
std::vector<std::string> texts(const std::vector<records::SocketAddress>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) out.push_back(a.address().to_string() + ":" + std::to_string(a.port()));
  return out;
}

TEST(LanOfferAddresses, PrivateRangesSortedWithoutRepeats) {
  struct Case {
    const char* name;
    std::vector<platform::InterfaceAddress> interfaces;
    std::vector<std::string> offered;
  } cases[] = {
      {"one address", {iface(192, 168, 1, 20)}, {"192.168.1.20:50000"}},
      {"the four ranges in order, 172.32 left out",
       {iface(10, 0, 0, 5), iface(192, 168, 1, 20), iface(172, 31, 0, 1), iface(172, 32, 0, 1),
        iface(169, 254, 3, 4)},
       {"10.0.0.5:50000", "169.254.3.4:50000", "172.31.0.1:50000", "192.168.1.20:50000"}},
      {"edges of the ranges",
       {iface(172, 15, 255, 255), iface(172, 16, 0, 0), iface(172, 31, 255, 255), iface(169, 253, 1, 1),
        iface(169, 255, 1, 1), iface(192, 167, 1, 1), iface(192, 169, 1, 1), iface(9, 255, 255, 255),
        iface(11, 0, 0, 0), iface(127, 0, 0, 1), iface(8, 8, 8, 8)},
       {"172.16.0.0:50000", "172.31.255.255:50000"}},
      {"the same address on two interfaces", {iface(10, 1, 1, 1), iface(10, 1, 1, 1)}, {"10.1.1.1:50000"}},
      {"nothing private", {iface(127, 0, 0, 1), iface(203, 0, 113, 9)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(lan_offer_addresses(c.interfaces, 50000)), c.offered);
  }

  // Fifteen, given highest first: the twelve lowest are kept.
  std::vector<platform::InterfaceAddress> fifteen;
  for (int i = 15; i >= 1; --i) fifteen.push_back(iface(10, 0, static_cast<std::uint8_t>(i), 1));
  auto kept = texts(lan_offer_addresses(fifteen, 4000));
  ASSERT_EQ(kept.size(), MAX_LAN_ADDRESSES);
  EXPECT_EQ(kept.front(), "10.0.1.1:4000");
  EXPECT_EQ(kept.back(), "10.0.12.1:4000");
}

struct MakeOffer : LanFixture {};

TEST_F(MakeOffer, OffersThisMachinesPrivateAddressesAndAuthenticatesThroughThem) {
  TestInterface net("offer0", {"10.0.0.5/24", "192.168.1.20/32", "172.31.0.1/32", "172.32.0.1/32",
                               "169.254.3.4/32", "203.0.113.9/32"});
  LanOffer lan = make_lan_offer(rt.executor());
  boost::system::error_code ec;
  auto bound = lan.listener.local_endpoint(ec);
  ASSERT_FALSE(ec);
  EXPECT_TRUE(bound.address().is_v4() && bound.address().to_v4().is_unspecified()) << bound;
  ASSERT_NE(bound.port(), 0);
  std::string port = std::to_string(bound.port());
  EXPECT_EQ(texts(lan.offer.addresses),
            (std::vector<std::string>{"10.0.0.5:" + port, "169.254.3.4:" + port, "172.31.0.1:" + port,
                                      "192.168.1.20:" + port}));
  EXPECT_EQ(lan.offer.token, lan.token);
  ASSERT_EQ(lan.token.size(), LAN_TOKEN_HEX_LEN);
  EXPECT_EQ(lan.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(make_lan_offer(rt.executor()).token, lan.token);

  // The offer as a peer gets it is enough to reach this side: certificate, name and token.
  auto served = asio::co_spawn(asio::make_strand(rt.io()), accept_lan_peer(lan.listener, lan.config, lan.token),
                               asio::use_future);
  // The offer carries the certificate as base64, and the client configuration takes the decoded
  // bytes.
  auto client_config = make_lan_client_config(base64_decode(lan.offer.certificate));
  LanStream client =
      rt.block_on(connect_lan_peer(lan.offer.token, lan.offer.addresses.back(), client_config));
  // Waits for the accepting side to finish and hands over its stream, or rethrows its error.
  LanStream server = served.get();
  Bytes hello{'h', 'i'};
  rt.block_on(client.send_packet(hello));
  EXPECT_EQ(rt.block_on(server.recv_packet()), hello);
}

TEST_F(MakeOffer, FailsWithoutAPrivateInterface) {
  // The interface does have addresses, but neither is private, so make_lan_offer must throw and
  // not return an offer with an empty list.
  TestInterface net("public0", {"203.0.113.9/24", "172.32.0.1/32"});
  std::string error = error_of([&] { make_lan_offer(rt.executor()); });
  EXPECT_EQ(error, "No private IPv4 interface is available");
}

}  // namespace
}  // namespace brisvan::lan::test

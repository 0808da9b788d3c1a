/*
 * Checks three decisions that need no network: whether an address is local, which route a
 * candidate pair stands for, and which ICE servers are kept. The first two run through tables of
 * input and expected result, and a failed check prints the addresses of its row.
 */
#include <gtest/gtest.h>

#include "agent/rtc/peer_connection.hpp"
#include "agent/rtc/route.hpp"

namespace brisvan::rtc {
namespace {

TEST(RouteTest, LocalNetworkAddresses) {
  struct Case {
    const char* address;
    bool local;
  };
  const Case cases[] = {
      {"192.168.1.20", true},   {"10.0.0.5", true},         {"127.0.0.1", true},
      {"172.16.0.1", true},     {"172.31.255.255", true},   {"172.15.0.1", false},
      {"172.32.0.1", false},    {"169.254.10.10", true},    {"169.253.0.1", false},
      {"100.64.0.1", false},    {"8.8.8.8", false},         {"10.0.0.1x", false},
      {"10.0.0.1 ", false},     {"10.0.0.1:80", false},     {"::1", true},
      {"fd12::1", true},        {"fc00::1", true},          {"fe80::1", true},
      {"febf::1", true},        {"fec0::1", false},         {"2001:db8::1", false},
      {"::ffff:192.168.1.1", false},
      {"1f0e3d7a-8d9e-4f7b-9c3a-2b1d0e9f8a7c.local", true},
      {".local", true},         {"host.LOCAL", false},      {"local", false},
      {"", false},              {"not an address", false},  {"300.1.1.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_network_address(c.address), c.local) << c.address;
}

TEST(RouteTest, RouteOfPair) {
  using T = CandidateType;
  struct Case {
    CandidateInfo local;
    CandidateInfo remote;
    records::Route route;
  };
  // A relay on either side decides the route, even when both addresses are private. Lan takes two
  // host candidates with local addresses; a reflexive candidate on either side makes the pair
  // Direct.
  const Case cases[] = {
      {{T::Host, "192.168.1.20"}, {T::Host, "192.168.1.31"}, records::Route::Lan},
      {{T::Host, "192.168.1.20"}, {T::Host, "5b1c7f3e-3a2d-4c1b-9e8f-7a6b5c4d3e2f.local"}, records::Route::Lan},
      {{T::Host, "127.0.0.1"}, {T::Host, "127.0.0.1"}, records::Route::Lan},
      {{T::Host, "::1"}, {T::Host, "::1"}, records::Route::Lan},
      {{T::Host, "10.0.0.5"}, {T::ServerReflexive, "10.0.0.6"}, records::Route::Direct},
      {{T::PeerReflexive, "10.0.0.5"}, {T::Host, "10.0.0.6"}, records::Route::Direct},
      {{T::Host, "192.168.1.20"}, {T::Host, "203.0.113.7"}, records::Route::Direct},
      {{T::Relay, "203.0.113.7"}, {T::Host, "192.168.1.20"}, records::Route::Relayed},
      {{T::Host, "192.168.1.20"}, {T::Relay, "192.168.1.21"}, records::Route::Relayed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_of_pair(CandidatePair{c.local, c.remote}), c.route)
        << c.local.address << " / " << c.remote.address;
  }
  // Without a selected pair the answer is Direct, not an error.
  EXPECT_EQ(route_of_pair(std::nullopt), records::Route::Direct);
}

TEST(RouteTest, IceServerFilter) {
  using records::IceServer;
  std::vector<IceServer> servers = {
      {{"stun:a.example:3478", "turn:a.example:3478"}, "u", "p"},  // one bad URL drops it all
      {{}, "", ""},                                                // no URL fails
      {{"stun:"}, "", ""},
      {{"STUN:b.example"}, "", ""},
      {{"stuns:c.example"}, "", ""},
      {{"stun"}, "", ""},
      {{"turn:d.example"}, "user", "secret"},
      {{"stun:e.example", "stun:f.example"}, "", ""},
  };
  // With false, a server stays only if all its URLs start with lower-case "stun:". That keeps 1, 2
  // and 7: the empty list has no URL to fail, and a bare "stun:" has the prefix. "stuns:" and
  // "stun" without the colon do not match.
  auto without = filter_ice_servers(servers, false);
  std::vector<IceServer> expected = {servers[1], servers[2], servers[7]};
  EXPECT_EQ(without, expected);
  // With true the list comes back as it was, malformed entries and order included.
  EXPECT_EQ(filter_ice_servers(servers, true), servers);
  // When nothing survives, the result is an empty list rather than an error.
  std::vector<IceServer> turn_only = {{{"turn:d.example"}, "user", "secret"}};
  EXPECT_TRUE(filter_ice_servers(turn_only, false).empty());
}

}  // namespace
}  // namespace brisvan::rtc

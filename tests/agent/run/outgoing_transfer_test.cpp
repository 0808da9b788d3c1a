// One outgoing transfer between two agents of this process over each link:
// the LAN inside this test's network namespace, WebRTC on loopback, directly
// and through a coturn relay.
#include "agent/run/outgoing_transfer.hpp"

#include <gtest/gtest.h>

#include <random>

#include "agent/lan/private_net.hpp"
#include "support/coturn.hpp"
#include "support/files.hpp"
#include "transfer/prepare.hpp"
#include "transfer/refused.hpp"
#include "two_agents.hpp"

namespace brisvan::run {
namespace {

using namespace test;
using records::DeviceKind;
using records::Route;
using brisvan::test::read_file;
using brisvan::test::write_file;

constexpr std::size_t MIB = 1 << 20;

std::string pseudo_random(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::mt19937 gen(seed);
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// A folder of several files, one of 20 MiB, and what each holds.
struct Album {
  explicit Album(const fs::path& parent) : root(parent / "album") {
    files = {{"a.txt", "first note\n"},
             {"empty.txt", ""},
             {"photos/big.bin", pseudo_random(20 * MIB, 7)},
             {"photos/small.bin", pseudo_random(100'000, 8)}};
    for (const auto& [path, content] : files) write_file(root / path, content);
  }
  fs::path root;
  std::vector<std::pair<std::string, std::string>> files;
};

// The interface that gives this namespace a private address for the LAN.
struct PrivateNetwork : ::testing::Environment {
  void SetUp() override { net = std::make_unique<lan::test::TestInterface>("brvrun0", std::vector<std::string>{"10.61.0.1/24"}); }
  void TearDown() override { net.reset(); }
  std::unique_ptr<lan::test::TestInterface> net;
};
[[maybe_unused]] auto* const private_network = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// Each case sends the album once, A to B; every link checks the same things.
struct LinkCase {
  const char* name;
  DeviceKind kind;  // windows: the LAN comes first
  IncomingSetup incoming;
  OutgoingSetup outgoing;
  std::vector<Route> routes;  // what the transfer may report
};

struct RefusalCase {
  const char* name;
  DeviceKind kind;
  bool no_space;  // else the first file's hash is wrong, found while the 20 MiB file streams
  std::string reason;
  std::string log_prefix;
};

struct OutgoingTransferTest : ::testing::Test {
  runtime::Runtime rt{4};
  brisvan::test::TempDir sources;

  Activity job(const TestAgent& to, const transfer::Prepared& prepared) {
    return {Uuid::generate_v4(), to.id, ActivityState::Connecting, std::nullopt, 0, prepared.total};
  }
  // The incoming session's records, once its closing record is out.
  std::vector<std::pair<Clock::time_point, Activity>> closed_records(const TestAgent& receiver, const TestAgent& sender) {
    EXPECT_TRUE(eventually([&] {
      auto records = receiver.activities(sender.id);
      return !records.empty() && is_closing(records.back().second.state);
    }));
    return receiver.activities(sender.id);
  }
  void folder_arrives(const LinkCase& c);
  void refusal_reaches_sender(const RefusalCase& c);
};

void OutgoingTransferTest::folder_arrives(const LinkCase& c) {
  SCOPED_TRACE(c.name);
  Album album(sources.path());
  transfer::Prepared prepared = transfer::prepare_transfer({album.root});
  TestAgent a(rt), b(rt, c.incoming);
  TestService service(rt, a, b);
  a.online(b.id, c.kind);
  // A file of that name is there already: the new one takes a free name beside it.
  write_file(b.receive() / "album" / "a.txt", "already here");

  Activity activity = job(b, prepared);
  rt.block_on(run_outgoing_transfer(*a.shared, prepared, activity, c.outgoing));

  ASSERT_TRUE(activity.route);
  EXPECT_NE(std::find(c.routes.begin(), c.routes.end(), *activity.route), c.routes.end());
  EXPECT_EQ(activity.state, ActivityState::Sending);
  EXPECT_EQ(activity.done, prepared.total);
  EXPECT_EQ(activity.total, prepared.total);
  auto sent = a.activities(b.id);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().second.state, ActivityState::Sending);
  EXPECT_EQ(sent.front().second.route, activity.route);

  auto received = closed_records(b, a);
  expect_incoming_records(received, activity.route, ActivityState::Complete);
  EXPECT_EQ(received.back().second.done, prepared.total);
  EXPECT_EQ(received.back().second.total, prepared.total);
  for (const auto& [path, content] : album.files) {
    fs::path landed = b.receive() / "album" / (path == "a.txt" ? "a (1).txt" : path);
    EXPECT_TRUE(read_file(landed) == content) << landed;
  }
  EXPECT_EQ(read_file(b.receive() / "album" / "a.txt"), "already here");
  if (c.kind == DeviceKind::Windows) {
    EXPECT_TRUE(std::holds_alternative<records::Signal::Local>(a.signals().front().signal.value));
  }
}

TEST_F(OutgoingTransferTest, FolderArrivesWholeOverTheLan) {
  folder_arrives({"lan", DeviceKind::Windows, quick_incoming(), quick_outgoing(), {Route::Lan}});
}

TEST_F(OutgoingTransferTest, FolderArrivesWholeOverWebRtc) {
#if !BRISVAN_HAS_WEBRTC
  GTEST_SKIP() << NEEDS_WEBRTC;
#else
  brisvan::test::Coturn turn;
  std::vector<records::IceServer> relay_servers{{{turn.turn_url()}, turn.user(), turn.password()}};
  // Host candidates on loopback are local-network ones.
  folder_arrives({"webrtc direct", DeviceKind::Browser, quick_incoming(), quick_outgoing(), {Route::Lan, Route::Direct}});
  // The attempt without relay finds no candidate and gives way to the relay attempt.
  LinkCase relayed{"webrtc relayed", DeviceKind::Phone, quick_incoming(relay_servers), quick_outgoing(relay_servers),
                   {Route::Relayed}};
  relayed.incoming.rtc.build_peer = relayed.outgoing.rtc.build_peer = relay_only_builder();
  folder_arrives(relayed);
#endif
}

void OutgoingTransferTest::refusal_reaches_sender(const RefusalCase& c) {
  SCOPED_TRACE(c.name);
  Album album(sources.path());
  IncomingSetup incoming = quick_incoming();
  if (c.no_space) incoming.limits.receive.free_space = [](const fs::path&) { return std::uint64_t{0}; };
  transfer::Prepared prepared = transfer::prepare_transfer({album.root});
  if (!c.no_space) {
    for (auto& entry : prepared.entries) {
      if (entry.path == "album/a.txt") entry.hash = std::string(64, '0');
    }
  }
  TestAgent a(rt), b(rt, incoming);
  TestService service(rt, a, b);
  a.online(b.id, c.kind);

  Activity activity = job(b, prepared);
  std::string reason;
  try {
    rt.block_on(run_outgoing_transfer(*a.shared, prepared, activity, quick_outgoing()));
    ADD_FAILURE() << "the transfer succeeded";
  } catch (const std::exception& e) {
    auto* refused = find_cause<transfer::Refused>(e);
    ASSERT_NE(refused, nullptr) << error_chain(e);
    reason = refused->reason();
  }
  EXPECT_EQ(reason, c.reason);

  auto received = closed_records(b, a);
  expect_incoming_records(received, std::nullopt, ActivityState::Failed);
  ASSERT_TRUE(eventually([&] { return b.log().find(c.log_prefix) != std::string::npos; }));
  EXPECT_EQ(b.log(), c.log_prefix + c.reason + "\n");
  if (c.kind != DeviceKind::Windows) {
    ASSERT_TRUE(eventually([&] {
      return !b.signals().empty() && std::holds_alternative<records::Signal::Reject>(b.signals().back().signal.value);
    }));
  }
  EXPECT_EQ(b.free_permits(), MAX_INCOMING_SESSIONS);
  EXPECT_FALSE(fs::exists(b.receive() / "album" / "a.txt"));
}

TEST_F(OutgoingTransferTest, ReceiverRefusalReachesTheSenderOverTheLan) {
  for (const RefusalCase& c : {
           RefusalCase{"no space", DeviceKind::Windows, true, "Not enough free space on the receiving device",
                       "Incoming LAN transfer: "},
           RefusalCase{"wrong hash", DeviceKind::Windows, false, "Integrity check failed: album/a.txt",
                       "Incoming LAN transfer: "},
       }) {
    refusal_reaches_sender(c);
  }
}

TEST_F(OutgoingTransferTest, ReceiverRefusalReachesTheSenderOverWebRtc) {
  if (!HAS_WEBRTC) GTEST_SKIP() << NEEDS_WEBRTC;
  for (const RefusalCase& c : {
           RefusalCase{"no space", DeviceKind::Browser, true, "Not enough free space on the receiving device",
                       "Incoming connection: "},
           RefusalCase{"wrong hash", DeviceKind::Browser, false, "Integrity check failed: album/a.txt",
                       "Incoming connection: "},
       }) {
    refusal_reaches_sender(c);
  }
}

TEST_F(OutgoingTransferTest, UnansweredOffersFailEachAttemptAndLeaveNoWaiter) {
#if !BRISVAN_HAS_WEBRTC
  GTEST_SKIP() << NEEDS_WEBRTC;
#else
  struct Case {
    const char* name;
    std::vector<records::IceServer> servers;
    std::vector<bool> relay_flags;
  } cases[] = {
      {"no turn server: one attempt", {{{"stun:127.0.0.1:9", "turns:127.0.0.1:9"}, "", ""}}, {false}},
      {"a turn server: a relay attempt follows", {{{"turn:127.0.0.1:9"}, "u", "p"}}, {false, true}},
  };
  Album album(sources.path());
  const transfer::Prepared prepared = transfer::prepare_transfer({album.root});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestAgent a(rt), b(rt);
    TestService service(rt, a, b, /*deliver=*/false);
    a.online(b.id, DeviceKind::Browser);
    OutgoingSetup setup = quick_outgoing(c.servers);
    setup.rtc.answer_timeout = 500ms;
    setup.rtc.gather_timeout = 1s;
    Activity activity = job(b, prepared);
    try {
      rt.block_on(run_outgoing_transfer(*a.shared, prepared, activity, setup));
      ADD_FAILURE() << "the transfer succeeded";
    } catch (const std::exception& e) {
      EXPECT_EQ(error_chain(e), "The receiving device did not answer");
    }
    ASSERT_TRUE(eventually([&] { return a.signals().size() == c.relay_flags.size(); }, 2s));
    auto signals = a.signals();
    for (std::size_t i = 0; i < signals.size(); ++i) {
      auto* offer = std::get_if<records::Signal::Offer>(&signals[i].signal.value);
      ASSERT_NE(offer, nullptr);
      EXPECT_EQ(offer->relay, c.relay_flags[i]);
      EXPECT_EQ(signals[i].to, b.id);
      if (i > 0) {
        EXPECT_NE(signals[i].session, signals[i - 1].session);
      }
    }
    EXPECT_TRUE(a.shared->with_tables([](RunTables& t) { return t.pending_sessions.empty(); }));
    EXPECT_TRUE(a.activities(b.id).empty());
  }
#endif
}

TEST_F(OutgoingTransferTest, RejectedOfferFailsWithThePeersRefusalToConnect) {
  if (!HAS_WEBRTC) GTEST_SKIP() << NEEDS_WEBRTC;
  // The receiving agent cannot get its ICE servers, so it answers the offer with `reject`.
  IncomingSetup incoming = quick_incoming();
  incoming.ice_servers = [](AgentShared&) -> asio::awaitable<std::vector<records::IceServer>> {
    throw Error("error sending request for url (https://brisvan.example/api/ice)");
    co_return std::vector<records::IceServer>{};
  };
  Album album(sources.path());
  const transfer::Prepared prepared = transfer::prepare_transfer({album.root});
  TestAgent a(rt), b(rt, incoming);
  TestService service(rt, a, b);
  a.online(b.id, DeviceKind::Phone);
  Activity activity = job(b, prepared);
  try {
    rt.block_on(run_outgoing_transfer(*a.shared, prepared, activity, quick_outgoing()));
    ADD_FAILURE() << "the transfer succeeded";
  } catch (const std::exception& e) {
    EXPECT_EQ(error_chain(e), "The peer did not accept the connection");
  }
  EXPECT_EQ(b.log(), "Incoming connection: error sending request for url (https://brisvan.example/api/ice)\n");
  EXPECT_TRUE(b.activities(a.id).empty());
}

TEST_F(OutgoingTransferTest, LanOfferThatCannotBeQueuedEndsTheTransfer) {
  Album album(sources.path());
  const transfer::Prepared prepared = transfer::prepare_transfer({album.root});
  TestAgent a(rt), b(rt);
  a.online(b.id, DeviceKind::Windows);
  a.shared->with_tables([](RunTables& t) { t.service_sender.reset(); });
  bool asked_for_ice = false;
  OutgoingSetup setup = quick_outgoing();
  setup.ice_servers = [&](AgentShared&) -> asio::awaitable<std::vector<records::IceServer>> {
    asked_for_ice = true;
    co_return std::vector<records::IceServer>{};
  };
  Activity activity = job(b, prepared);
  try {
    rt.block_on(run_outgoing_transfer(*a.shared, prepared, activity, setup));
    ADD_FAILURE() << "the transfer succeeded";
  } catch (const std::exception& e) {
    EXPECT_EQ(error_chain(e), "Brisvan is offline");
  }
  EXPECT_FALSE(asked_for_ice);
}

// A device that does not reach this PC over the LAN, or is no Windows agent,
// needs WebRTC: a build without it fails the transfer at once with its own error,
// before any ICE request, offer or progress record.
TEST_F(OutgoingTransferTest, WithoutWebRtcADeviceOffTheLanFailsWithItsOwnError) {
  if (HAS_WEBRTC) GTEST_SKIP() << NEEDS_NO_WEBRTC;
  struct Case {
    const char* name;
    DeviceKind kind;
    std::size_t local_signals;
  } cases[] = {
      {"a windows agent that never dials", DeviceKind::Windows, 1},
      {"a phone", DeviceKind::Phone, 0},
  };
  Album album(sources.path());
  const transfer::Prepared prepared = transfer::prepare_transfer({album.root});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestAgent a(rt), b(rt);
    // Nothing reaches B, so its LAN session never dials A.
    TestService service(rt, a, b, /*deliver=*/false);
    a.online(b.id, c.kind);
    bool asked_for_ice = false;
    OutgoingSetup setup = quick_outgoing();
    setup.limits.lan_accept.window = 300ms;
    setup.ice_servers = [&](AgentShared&) -> asio::awaitable<std::vector<records::IceServer>> {
      asked_for_ice = true;
      co_return std::vector<records::IceServer>{};
    };
    Activity activity = job(b, prepared);
    try {
      rt.block_on(run_outgoing_transfer(*a.shared, prepared, activity, setup));
      ADD_FAILURE() << "the transfer succeeded";
    } catch (const std::exception& e) {
      EXPECT_EQ(error_chain(e),
                "This build of Brisvan has no WebRTC link, and the device could not be reached on the local network");
      EXPECT_EQ(find_cause<transfer::Refused>(e), nullptr);
    }
    EXPECT_FALSE(asked_for_ice);
    ASSERT_TRUE(eventually([&] { return a.signals().size() == c.local_signals; }, 2s));
    for (const auto& signal : a.signals()) {
      EXPECT_TRUE(std::holds_alternative<records::Signal::Local>(signal.signal.value));
    }
    EXPECT_TRUE(a.activities(b.id).empty());
    EXPECT_FALSE(activity.route);
  }
}

TEST(HasTurn, OnlyPlainTurnUrlsCount) {
  EXPECT_FALSE(has_turn({}));
  EXPECT_FALSE(has_turn({{{"stun:a", "turns:b", "TURN:c"}, "", ""}}));
  EXPECT_TRUE(has_turn({{{"stun:a"}, "", ""}, {{"turns:b", "turn:c"}, "u", "p"}}));
}

}  // namespace
}  // namespace brisvan::run

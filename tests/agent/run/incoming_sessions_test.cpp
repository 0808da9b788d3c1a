// The incoming sessions as the service session starts them: notes, the bound
// on sessions at once, and what a failure leaves behind.
#include "agent/run/incoming_sessions.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "agent/lan/lan_accept.hpp"
#include "agent/lan/lan_offer.hpp"
#include "agent/lan/private_net.hpp"
#include "platform/log.hpp"
#include "support/files.hpp"
#include "transfer/codec.hpp"
#include "two_agents.hpp"

namespace brisvan::run {
namespace {

using namespace test;
using records::Signal;

struct PrivateNetwork : ::testing::Environment {
  void SetUp() override {
    net = std::make_unique<lan::test::TestInterface>("brvin0", std::vector<std::string>{"10.62.0.1/24"});
  }
  void TearDown() override { net.reset(); }
  std::unique_ptr<lan::test::TestInterface> net;
};
[[maybe_unused]] auto* const private_network = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

struct IncomingSessionsTest : ::testing::Test {
  runtime::Runtime rt{4};

  // A signal from `from` arriving at `to`, as the service passes it on.
  static void deliver(TestAgent& to, const TestAgent& from, const Uuid& session, Signal signal) {
    to.events.dispatch({ServerEvent::Signal{from.id, session, std::move(signal)}});
  }
  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  static bool sent_reject(const TestAgent& agent, const Uuid& session) {
    for (const auto& s : agent.signals()) {
      if (s.session == session && std::holds_alternative<Signal::Reject>(s.signal.value)) return true;
    }
    return false;
  }
};

TEST_F(IncomingSessionsTest, TextNoteOverLanLandsUnderItsOwnName) {
  TestAgent a(rt), b(rt);
  TestService service(rt, a, b);
  lan::LanOffer offer = lan::make_lan_offer(rt.executor());
  const Uuid session = Uuid::generate_v4();
  deliver(b, a, session, {Signal::Local{offer.offer}});
  transfer::Frame reply = rt.block_on([&]() -> asio::awaitable<transfer::Frame> {
    lan::LanStream link = co_await lan::accept_lan_peer(offer.listener, offer.config, offer.token);
    transfer::Frame note{transfer::Frame::Text{"Buy milk\r\nand bread"}};
    co_await transfer::write_control_frame(link, note);
    co_return co_await transfer::read_control_frame(link);
  }());
  EXPECT_TRUE(std::holds_alternative<transfer::Frame::Complete>(reply.value));

  ASSERT_TRUE(eventually([&] {
    auto records = b.activities(a.id);
    return !records.empty() && is_closing(records.back().second.state);
  }));
  auto records = b.activities(a.id);
  ASSERT_EQ(records.size(), 2u);
  expect_incoming_records(records, records::Route::Lan, ActivityState::Complete);
  EXPECT_EQ(records.back().second.done, 0u);
  EXPECT_EQ(records.back().second.total, 0u);
  EXPECT_EQ(records.front().second.id, session);

  std::vector<fs::path> landed;
  for (const auto& e : fs::directory_iterator(b.receive())) landed.push_back(e.path().filename());
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_TRUE(std::regex_match(landed[0].string(), std::regex("Brisvan note [0-9a-f]{32}\\.txt"))) << landed[0];
  EXPECT_EQ(brisvan::test::read_file(b.receive() / landed[0]), "Buy milk\r\nand bread");
  EXPECT_EQ(b.log(), "");
}

TEST_F(IncomingSessionsTest, AtMostThreeAtOnceAndPermitsComeBack) {
#if !BRISVAN_HAS_WEBRTC
  GTEST_SKIP() << NEEDS_WEBRTC;
#else
  TestAgent a(rt), b(rt);
  TestService service(rt, a, b, /*deliver=*/false);
  // Offers that are never answered on this side: each session waits for its channel, then fails.
  std::vector<rtc::PeerConnectionPtr> offerers;
  std::vector<std::string> sdps;
  for (int i = 0; i < 4; ++i) {
    offerers.push_back(rt.block_on(rtc::build_peer_connection({}, false)));
    sdps.push_back(rt.block_on([&]() -> asio::awaitable<std::string> {
      auto offer = co_await rtc::create_offer_channel(*offerers.back());
      co_return offer.sdp;
    }()));
  }
  std::vector<Uuid> sessions;
  for (int i = 0; i < 4; ++i) sessions.push_back(Uuid::generate_v4());
  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) deliver(b, a, sessions[i], {Signal::Offer{sdps[i], false}});
  EXPECT_EQ(b.free_permits(), 0u);

  // A fourth WebRTC offer is rejected at once, a fourth LAN offer dropped.
  deliver(b, a, sessions[3], {Signal::Offer{sdps[3], false}});
  ASSERT_TRUE(eventually([&] { return sent_reject(b, sessions[3]); }, 2s));
  EXPECT_LT(Clock::now() - start, 2s);
  lan::LanOffer lan_offer = lan::make_lan_offer(rt.executor());
  const Uuid lan_session = Uuid::generate_v4();
  deliver(b, a, lan_session, {Signal::Local{lan_offer.offer}});
  bool dialled = rt.block_on([&]() -> asio::awaitable<bool> {
    lan::LanAcceptLimits limits;
    limits.window = 1500ms;
    try {
      co_await lan::accept_lan_peer(lan_offer.listener, lan_offer.config, lan_offer.token, limits);
    } catch (const Error&) {
      co_return false;
    }
    co_return true;
  }());
  EXPECT_FALSE(dialled);

  // Each waiting session fails after the channel wait: reject, log line, permit back.
  // A session's permit may come back just before its reject and log line go out.
  ASSERT_TRUE(eventually([&] {
    return b.free_permits() == MAX_INCOMING_SESSIONS && sent_reject(b, sessions[0]) && sent_reject(b, sessions[1]) &&
           sent_reject(b, sessions[2]) && count(b.log(), "\n") >= 3;
  }, 20s));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sent_reject(b, sessions[i])) << i;
  EXPECT_EQ(count(b.log(), "Incoming connection: deadline has elapsed\n"), 3u);
  EXPECT_EQ(count(b.log(), "\n"), 3u);
  EXPECT_TRUE(b.activities(a.id).empty());
  std::size_t answers = 0;
  for (const auto& s : b.signals()) answers += std::holds_alternative<Signal::Answer>(s.signal.value);
  EXPECT_EQ(answers, 3u);

  // Once they are back, a new session gets one again.
  deliver(b, a, Uuid::generate_v4(), {Signal::Local{{{}, "", "not a token"}}});
  ASSERT_TRUE(eventually([&] { return b.free_permits() == MAX_INCOMING_SESSIONS; }, 5s));
  for (auto& pc : offerers) rt.block_on(rtc::close_peer_connection(*pc));
#endif
}

TEST_F(IncomingSessionsTest, LanOfferThatFailsItsChecksLeavesNoTrace) {
  TestAgent a(rt), b(rt);
  TestService service(rt, a, b);
  lan::LanOffer good = lan::make_lan_offer(rt.executor());
  records::LocalOffer upper = good.offer;
  for (auto& c : upper.token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  records::LocalOffer public_only = good.offer;
  for (auto& address : public_only.addresses) address = records::socket_address_from_text("203.0.113.5:50000");
  for (const auto& offer : {upper, public_only}) {
    deliver(b, a, Uuid::generate_v4(), {Signal::Local{offer}});
  }
  ASSERT_TRUE(eventually([&] { return b.free_permits() == MAX_INCOMING_SESSIONS; }, 5s));
  EXPECT_TRUE(b.sent().empty());
  EXPECT_EQ(b.log(), "");
}

TEST_F(IncomingSessionsTest, WebRtcFailureBeforeTheLinkRejectsAndLogsOneLine) {
  TestAgent a(rt), b(rt);
  TestService service(rt, a, b, /*deliver=*/false);
  // A full log moves aside before the session's line is written.
  brisvan::test::write_file(b.log_file(), std::string(platform::LOG_ROTATE_BYTES + 1, 'x'));
  const Uuid session = Uuid::generate_v4();
  deliver(b, a, session, {Signal::Offer{"not an offer", false}});
  ASSERT_TRUE(eventually([&] { return b.free_permits() == MAX_INCOMING_SESSIONS && sent_reject(b, session); }, 10s));
  auto signals = b.signals();
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].to, a.id);
  EXPECT_EQ(records::client_message_to_json({records::ClientMessage::Signal{signals[0]}}),
            "{\"type\":\"signal\",\"to\":\"" + a.id.to_string() + "\",\"session\":\"" + session.to_string() +
                "\",\"signal\":{\"type\":\"reject\"}}");
  EXPECT_TRUE(b.activities(a.id).empty());
  const std::string log = b.log();
  EXPECT_EQ(log.rfind("Incoming connection: ", 0), 0u) << log;
  EXPECT_EQ(count(log, "\n"), 1u);
  EXPECT_TRUE(fs::exists(b.dir / "state" / "agent.previous.log"));
}

// Without the WebRTC link every offer is answered as one that cannot be taken:
// `reject` at once, no answer, no record, one log line each, the permit back.
TEST_F(IncomingSessionsTest, WithoutWebRtcEachOfferIsRejectedAndLoggedOnce) {
  if (HAS_WEBRTC) GTEST_SKIP() << NEEDS_NO_WEBRTC;
  TestAgent a(rt), b(rt);
  TestService service(rt, a, b, /*deliver=*/false);
  std::vector<Uuid> sessions;
  // As many as there are permits, so that none is turned away for want of one.
  for (std::size_t i = 0; i < MAX_INCOMING_SESSIONS; ++i) {
    sessions.push_back(Uuid::generate_v4());
    deliver(b, a, sessions.back(), {Signal::Offer{"v=0", i % 2 == 1}});
  }
  ASSERT_TRUE(eventually([&] { return b.signals().size() == sessions.size(); }, 5s));
  for (const auto& session : sessions) EXPECT_TRUE(sent_reject(b, session));
  for (const auto& signal : b.signals()) EXPECT_EQ(signal.to, a.id);
  ASSERT_TRUE(eventually([&] { return b.free_permits() == MAX_INCOMING_SESSIONS; }, 5s));
  EXPECT_TRUE(b.activities(a.id).empty());
  std::string expected;
  for (std::size_t i = 0; i < sessions.size(); ++i) expected += "Incoming connection: This build of Brisvan has no WebRTC link\n";
  EXPECT_EQ(b.log(), expected);
}

}  // namespace
}  // namespace brisvan::run

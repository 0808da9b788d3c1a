// The incoming sessions as the service session starts them: notes, the bound
// on sessions at once, and what a failure leaves behind.
#include "agent/run/incoming_sessions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "agent/lan/lan_accept.hpp"
#include "agent/lan/lan_offer.hpp"
#include "agent/lan/private_net.hpp"
#include "platform/log.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_run.hpp"
#include "transfer/codec.hpp"
#include "transfer/links.hpp"
#include "transfer/prepare.hpp"
#include "transfer/refused.hpp"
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


// Every file under folder with its bytes, for telling that nothing changed there.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const auto relative = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) {
      out[relative] = "link to " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      out[relative] = brisvan::test::read_file(it->path());
    } else {
      out[relative] = "folder";
    }
  }
  return out;
}

// Where a planted link stands, and the real entry it pushed aside (if any).
struct Planted {
  fs::path link;
  fs::path moved_to;
};

// Replaces what stands at `at` (if anything) by a link to target, keeping the
// entry beside it under another name.
Planted plant_link(const fs::path& at, const fs::path& target) {
  Planted planted{at, {}};
  if (fs::exists(fs::symlink_status(at))) {
    planted.moved_to = at.parent_path() / (at.filename().string() + ".aside");
    fs::rename(at, planted.moved_to);
  }
  fs::create_directories(at.parent_path());
  if (fs::is_directory(target)) {
    fs::create_directory_symlink(target, at);
  } else {
    fs::create_symlink(target, at);
  }
  return planted;
}

void undo(const Planted& planted) {
  fs::remove(planted.link);
  if (!planted.moved_to.empty()) fs::rename(planted.moved_to, planted.link);
}

// Where the receiving folder's parts stand for one transfer.
struct Places {
  fs::path receive;
  fs::path partials;
  fs::path transfer;
  std::uint64_t later;  // index of the entry received second
  std::uint64_t nested;  // index of album/sub/b.bin
  fs::path outside;      // a folder elsewhere
  fs::path victim;       // a file in it
};

struct PlantCase {
  const char* name;
  transfer::ReceiveStep step;
  bool at_later;  // at the later entry (else at the first one)
  std::function<Planted(const Places&)> plant;
};

// A link planted in the receiving folder at one moment of a session, over the
// link that `kind` makes the sender take: nothing outside is opened or
// written, the sender is refused, one log line, and once the link is gone the
// same transfer resumes to its end.
void links_planted_in_a_session_are_refused(runtime::Runtime& rt, records::DeviceKind kind,
                                            const std::string& log_prefix) {
  brisvan::test::TempDir probe;
  if (!transfer::test_links::make_symlink(probe / "target", probe / "link")) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
  using transfer::ReceiveStep;
  const PlantCase cases[] = {
      {"a later part file, after the plan", ReceiveStep::Planned, true,
       [](const Places& p) { return plant_link(p.transfer / (std::to_string(p.later) + ".part"), p.victim); }},
      {"a later part file, before it is opened", ReceiveStep::OpeningPart, true,
       [](const Places& p) { return plant_link(p.transfer / (std::to_string(p.later) + ".part"), p.victim); }},
      {"the part file, between its last packet and its commit", ReceiveStep::Committing, true,
       [](const Places& p) { return plant_link(p.transfer / (std::to_string(p.later) + ".part"), p.victim); }},
      {"the transfer folder, after the plan", ReceiveStep::Planned, false,
       [](const Places& p) { return plant_link(p.transfer, p.outside); }},
      {"the transfer folder, between the last packet and the commit", ReceiveStep::Committing, false,
       [](const Places& p) { return plant_link(p.transfer, p.outside); }},
      {"the partials folder, before a later part file is opened", ReceiveStep::OpeningPart, true,
       [](const Places& p) { return plant_link(p.partials, p.outside); }},
      {"the entry's destination folder, before its commit", ReceiveStep::Committing, false,
       [](const Places& p) { return plant_link(p.receive / "album" / "sub", p.outside); }},
  };
  brisvan::test::TempDir sources;
  const std::string big = brisvan::test::pattern_bytes(3u << 20, 11);
  brisvan::test::write_file(sources / "album" / "a.txt", "first note\n");
  brisvan::test::write_file(sources / "album" / "sub" / "b.bin", big);
  const transfer::Prepared prepared = transfer::prepare_transfer({sources / "album"});
  ASSERT_EQ(prepared.entries.size(), 2u);
  const std::uint64_t nested = prepared.entries[0].path == "album/sub/b.bin" ? 0 : 1;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brisvan::test::TempDir elsewhere;
    brisvan::test::write_file(elsewhere / "victim.bin", "precious bytes");
    // The hook plants once, at its moment, from the receiving agent's blocking pool.
    struct Hook {
      std::mutex mutex;
      std::function<void(ReceiveStep, std::uint64_t)> at;
    };
    auto hook = std::make_shared<Hook>();
    IncomingSetup incoming = quick_incoming();
    incoming.limits.receive.before_step = [hook](ReceiveStep step, std::uint64_t index) {
      std::lock_guard lock(hook->mutex);
      if (hook->at) hook->at(step, index);
    };
    TestAgent a(rt), b(rt, incoming);
    TestService service(rt, a, b);
    a.online(b.id, kind);
    const Places places{b.receive(),
                        b.receive() / ".brisvan-partials",
                        b.receive() / ".brisvan-partials" / (a.id.to_string() + "-" + prepared.id),
                        1,
                        nested,
                        elsewhere.path(),
                        elsewhere / "victim.bin"};
    const std::uint64_t at_index = c.step == ReceiveStep::Planned ? 0 : c.at_later ? places.later : places.nested;
    std::optional<Planted> planted;
    hook->at = [&](ReceiveStep step, std::uint64_t index) {
      if (planted || step != c.step || index != at_index) return;
      planted = c.plant(places);
    };
    const auto outside_before = contents_of(elsewhere.path());

    Activity activity{Uuid::generate_v4(), b.id, ActivityState::Connecting, std::nullopt, 0, prepared.total};
    std::string reason;
    try {
      rt.block_on(run_outgoing_transfer(*a.shared, prepared, activity, quick_outgoing()));
      ADD_FAILURE() << "the transfer succeeded";
    } catch (const std::exception& e) {
      auto* refused = find_cause<transfer::Refused>(e);
      ASSERT_NE(refused, nullptr) << error_chain(e);
      reason = refused->reason();
    }
    ASSERT_TRUE(planted) << "the moment never came";
    EXPECT_EQ(reason, "Links are not supported");
    for (const auto& [at, record] : a.activities(b.id)) EXPECT_NE(record.state, ActivityState::Complete);
    ASSERT_TRUE(eventually([&] { return b.free_permits() == MAX_INCOMING_SESSIONS; }));
    EXPECT_EQ(b.log(), log_prefix + "Links are not supported\n");
    EXPECT_TRUE(contents_of(elsewhere.path()) == outside_before) << "the folder elsewhere changed";
    EXPECT_TRUE(brisvan::test::read_file(elsewhere / "victim.bin") == "precious bytes") << "the file elsewhere changed";
    {
      std::lock_guard lock(hook->mutex);
      hook->at = nullptr;
    }

    // The agent goes on: with the link gone, the same transfer resumes and ends.
    undo(*planted);
    Activity again{Uuid::generate_v4(), b.id, ActivityState::Connecting, std::nullopt, 0, prepared.total};
    try {
      rt.block_on(run_outgoing_transfer(*a.shared, prepared, again, quick_outgoing()));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the second attempt failed: " << error_chain(e);
    }
    EXPECT_EQ(brisvan::test::read_file(b.receive() / "album" / "a.txt"), "first note\n");
    EXPECT_TRUE(brisvan::test::read_file(b.receive() / "album" / "sub" / "b.bin") == big);
    EXPECT_FALSE(fs::exists(b.receive() / "album" / "a (1).txt"));
    EXPECT_FALSE(fs::exists(b.receive() / "album" / "sub" / "b (1).bin"));
    EXPECT_EQ(b.log(), log_prefix + "Links are not supported\n");
    EXPECT_TRUE(contents_of(elsewhere.path()) == outside_before) << "the folder elsewhere changed";
  }
}

TEST_F(IncomingSessionsTest, LinksPlantedDuringALanSessionAreRefused) {
  links_planted_in_a_session_are_refused(rt, records::DeviceKind::Windows, "Incoming LAN transfer: ");
}

TEST_F(IncomingSessionsTest, LinksPlantedDuringAWebRtcSessionAreRefused) {
#if !BRISVAN_HAS_WEBRTC
  GTEST_SKIP() << NEEDS_WEBRTC;
#else
  links_planted_in_a_session_are_refused(rt, records::DeviceKind::Browser, "Incoming connection: ");
#endif
}

}  // namespace
}  // namespace brisvan::run

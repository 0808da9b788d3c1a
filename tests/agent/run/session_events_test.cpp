/*
 * Feeds hand-made service events to SessionEvents::dispatch and checks the outcome in the shared
 * tables, the outgoing queue and the recorded session starts. The fixture ties these to one
 * AgentShared, so a test can plant a waiter, dispatch a reply and read the result back through the
 * same tables. The tests after the first dispatch Ready before anything else, because earlier
 * events change nothing. Started sessions stay open, each holding a permit, until a value is sent
 * into incoming.release.
 */
#include "agent/run/session_events.hpp"

#include <gtest/gtest.h>

#include "agent/records/client_message_json.hpp"
#include "run_fixture.hpp"
#include "runtime/deadline.hpp"

namespace brisvan::run {
namespace {

using namespace test;
using records::ServerEvent;
using records::Signal;
using Kind = records::DeviceKind;

const Uuid PHONE = parse_uuid("11111111-1111-4111-8111-111111111111");
const Uuid LAPTOP = parse_uuid("22222222-2222-4222-8222-222222222222");
const Uuid SESSION = parse_uuid("33333333-3333-4333-8333-333333333333");

ServerEvent ready() { return {ServerEvent::Ready{}}; }
ServerEvent devices(std::vector<records::Device> list) { return {ServerEvent::Devices{std::move(list)}}; }
ServerEvent signal(Uuid from, Uuid session, Signal s) { return {ServerEvent::Signal{from, session, std::move(s)}}; }
ServerEvent webrtc_offer(Uuid session) { return signal(PHONE, session, {Signal::Offer{"v=0", false}}); }
ServerEvent lan_offer(Uuid session) { return signal(LAPTOP, session, {Signal::Local{{{}, "cert", "token"}}}); }

// Members are destroyed in reverse order, so the runtime, declared first, outlives `events`, which
// was given its executor.
struct SessionEventsTest : ::testing::Test {
  runtime::Runtime rt{2};
  std::shared_ptr<AgentShared> shared = std::make_shared<AgentShared>(test_config(), "/state");
  std::shared_ptr<runtime::Channel<records::ClientMessage>> queue =
      runtime::make_channel<records::ClientMessage>(MESSAGE_QUEUE_CAPACITY);
  RecordingStarters incoming;
  SessionEvents events{shared, queue, incoming.starters(), rt.executor()};

  ~SessionEventsTest() override {
    // Lets every held incoming session end before the runtime goes.
    for (int i = 0; i < 8; ++i) incoming.release->try_send(true);
    // A full count of permits shows that no session is still running. Eight releases cover the
    // three that can be held at once, whatever the test released before.
    eventually([&] { return shared->incoming_session_permits->available() == MAX_INCOMING_SESSIONS; });
  }

  std::unordered_map<Uuid, Kind> online() {
    return shared->with_tables([](RunTables& t) { return t.online_device_kinds; });
  }
  // Empties the queue while reading it, so a second call shows only what was queued since the
  // first.
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    while (auto m = queue->try_receive()) out.push_back(records::client_message_to_json(*m));
    return out;
  }
  // Plants a waiter that expects its reply from `peer`. insert_or_assign replaces an entry left
  // under the same id, so a test can reuse SESSION after an untouched waiter.
  runtime::OneshotReceiver<AnswerReply> wait_for_answer(Uuid session, Uuid peer) {
    auto [sender, receiver] = runtime::make_oneshot<AnswerReply>();
    shared->with_tables([&](RunTables& t) { t.pending_sessions.insert_or_assign(session, PendingSession{peer, std::move(sender)}); });
    return std::move(receiver);
  }
  bool pending(Uuid session) {
    return shared->with_tables([&](RunTables& t) { return t.pending_sessions.contains(session); });
  }
  // What the waiter got: the SDP text, the error's message, or "closed".
  std::string reply_of(runtime::OneshotReceiver<AnswerReply>& receiver) {
    try {
      auto reply = rt.block_on(runtime::with_deadline(1s, receiver.receive()));
      if (auto* sdp = std::get_if<std::string>(&reply)) return *sdp;
      return std::get<Error>(reply).message();
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

// The answer and the unavailable notice both name the planted waiter, the device is online and all
// permits are free, so each of these events would have an effect after Ready. That nothing changes
// is due to the missing Ready alone.
TEST_F(SessionEventsTest, NothingBeforeReady) {
  auto waiter = wait_for_answer(SESSION, PHONE);
  events.dispatch(devices({{PHONE, "phone", Kind::Phone, true}}));
  events.dispatch(webrtc_offer(Uuid::generate_v4()));
  events.dispatch(lan_offer(Uuid::generate_v4()));
  events.dispatch(signal(PHONE, SESSION, {Signal::Answer{"answer"}}));
  events.dispatch({ServerEvent::Unavailable{SESSION}});

  EXPECT_TRUE(online().empty());
  EXPECT_TRUE(pending(SESSION));
  EXPECT_TRUE(incoming.all().empty());
  EXPECT_TRUE(queued().empty());  // no reject either
  EXPECT_THROW(send_to_service(*shared, {records::ClientMessage::Activity{}}), Error);
  try {
    send_to_service(*shared, {records::ClientMessage::Activity{}});
  } catch (const Error& e) {
    EXPECT_EQ(error_chain(e), "Brisvan is offline");
  }
}

// Both messages must turn up in the one queue the fixture holds: a second Ready neither replaces
// it nor drops what was queued in between.
TEST_F(SessionEventsTest, ReadyPublishesTheQueueAndASecondReadyKeepsIt) {
  events.dispatch(ready());
  send_to_service(*shared, {records::ClientMessage::Activity{}});
  events.dispatch(ready());
  send_to_service(*shared, {records::ClientMessage::Activity{}});
  EXPECT_EQ(queued().size(), 2u);
}

// PHONE is listed twice and its later kind, Browser, wins; LAPTOP is offline and stays out. Each
// list replaces the whole table, so PHONE vanishes once a list names LAPTOP alone, and a list with
// nobody online empties it.
TEST_F(SessionEventsTest, DevicesKeepTheOnlineOnesWithTheirLaterKind) {
  events.dispatch(ready());
  events.dispatch(devices({{PHONE, "a", Kind::Phone, true},
                           {LAPTOP, "b", Kind::Windows, false},
                           {PHONE, "c", Kind::Browser, true}}));
  EXPECT_EQ(online(), (std::unordered_map<Uuid, Kind>{{PHONE, Kind::Browser}}));
  events.dispatch(devices({{LAPTOP, "b", Kind::Windows, true}}));
  EXPECT_EQ(online(), (std::unordered_map<Uuid, Kind>{{LAPTOP, Kind::Windows}}));
  events.dispatch(devices({{PHONE, "a", Kind::Phone, false}}));
  EXPECT_TRUE(online().empty());
}

TEST_F(SessionEventsTest, RepliesGoToTheirWaiterOnlyFromTheAskedDevice) {
  events.dispatch(ready());
  struct Case {
    const char* what;
    ServerEvent event;
    std::string reply;  // "" when the waiter must stay untouched
  };
  const Case cases[] = {
      {"answer from another device", signal(LAPTOP, SESSION, {Signal::Answer{"x"}}), ""},
      {"reject from another device", signal(LAPTOP, SESSION, {Signal::Reject{}}), ""},
      {"answer for another session", signal(PHONE, Uuid::generate_v4(), {Signal::Answer{"x"}}), ""},
      {"unavailable for another session", {ServerEvent::Unavailable{Uuid::generate_v4()}}, ""},
      {"activity", {ServerEvent::Activity{PHONE, {}}}, ""},
      {"answer", signal(PHONE, SESSION, {Signal::Answer{"v=0 answer"}}), "v=0 answer"},
      {"reject", signal(PHONE, SESSION, {Signal::Reject{}}), "The peer did not accept the connection"},
      {"unavailable", {ServerEvent::Unavailable{SESSION}}, "The receiving device went offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto waiter = wait_for_answer(SESSION, PHONE);
    events.dispatch(c.event);
    // An empty `reply` means the entry must still be there, as when LAPTOP answers a waiter that
    // asked PHONE; otherwise dispatch has taken it out.
    EXPECT_EQ(pending(SESSION), c.reply.empty());
    if (!c.reply.empty()) {
      EXPECT_EQ(reply_of(waiter), c.reply);
    }
  }
  // A reply after the waiter went is dropped quietly.
  { auto gone = wait_for_answer(SESSION, PHONE); }
  // The receiver is destroyed but its entry is still in the table, so dispatch must remove it
  // without anyone listening.
  events.dispatch(signal(PHONE, SESSION, {Signal::Answer{"late"}}));
  EXPECT_FALSE(pending(SESSION));
}

TEST_F(SessionEventsTest, AtMostThreeIncomingSessionsAndPermitsComeBack) {
  events.dispatch(ready());
  Uuid sessions[4] = {Uuid::generate_v4(), Uuid::generate_v4(), Uuid::generate_v4(), Uuid::generate_v4()};
  events.dispatch(webrtc_offer(sessions[0]));
  events.dispatch(lan_offer(sessions[1]));
  events.dispatch(webrtc_offer(sessions[2]));
  ASSERT_EQ(incoming.all().size(), 3u);
  EXPECT_EQ(shared->incoming_session_permits->available(), 0u);

  // A fourth WebRTC offer is rejected at once; a fourth LAN offer gets nothing.
  events.dispatch(webrtc_offer(sessions[3]));
  events.dispatch(lan_offer(sessions[3]));
  EXPECT_EQ(incoming.all().size(), 3u);
  // Both refused offers carry sessions[3], yet one message is queued: the reject to PHONE, which
  // sent the WebRTC offer.
  auto sent = queued();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], R"({"type":"signal","to":")" + PHONE.to_string() + R"(","session":")" +
                         sessions[3].to_string() + R"(","signal":{"type":"reject"}})");

  // One ends by an error, one normally: both give their permit back.
  incoming.release->try_send(false);
  incoming.release->try_send(true);
  // Two of the three sessions end, leaving 3 - 1 = 2 permits free. They end on the runtime's
  // threads, hence the wait.
  EXPECT_TRUE(eventually([&] { return shared->incoming_session_permits->available() == 2; }));
  // The id refused above is accepted now, for both kinds of offer, so a refusal does not block a
  // later try.
  events.dispatch(lan_offer(sessions[3]));
  events.dispatch(webrtc_offer(sessions[3]));
  auto all = incoming.all();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[3].kind, "lan");
  EXPECT_EQ(all[3].from, LAPTOP);
  EXPECT_EQ(all[3].session, sessions[3]);
  EXPECT_EQ(all[3].detail, "token");
  EXPECT_EQ(all[4].kind, "webrtc");
  EXPECT_EQ(all[4].detail, "v=0");
  EXPECT_TRUE(queued().empty());
}

}  // namespace
}  // namespace brisvan::run

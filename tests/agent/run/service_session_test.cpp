/*
 * Drives service sessions from the far end, first over an in-memory link and then against a real
 * WebSocket server. A test starts a session and gets a future, accepts the connection, feeds it
 * frames, and reads the outcome or the thrown error from the future. Session and test share one
 * AgentShared, whose tables and permits show what the session did. A sender appearing in the
 * tables marks that the ready event was handled, so tests wait for it before they send messages of
 * their own.
 */
#include "agent/run/service_session.hpp"

#include <gtest/gtest.h>

#include "agent/records/client_message_json.hpp"
#include "agent/records/server_event_json.hpp"
#include "agent/service/service_link_memory.hpp"
#include "run_fixture.hpp"
#include "runtime/deadline.hpp"
#include "support/tls/websocket_server.hpp"

namespace brisvan::run {
namespace {

using namespace test;
using records::ClientMessage;
using service::AgentFrame;
using Clock = std::chrono::steady_clock;

const Uuid PHONE = parse_uuid("11111111-1111-4111-8111-111111111111");
// Compared as whole text, so field order counts, and the quote inside the token must arrive
// escaped.
const char* LOGIN = R"({"type":"login","id":"0b4ff691-0000-4000-8000-00000000a9e1","token":"tok\"en"})";
const char* READY = R"({"type":"ready","ice_servers":[]})";
// Built from PHONE and so must stay below it: these objects are initialised in the order of their
// definitions.
const std::string PHONE_ONLINE =
    R"({"type":"devices","devices":[{"id":")" + PHONE.to_string() + R"(","name":"p","kind":"phone","online":true}]})";

// The session id matters to the caller, since a reject for this offer has to carry the same one.
std::string offer_from_phone(const Uuid& session) {
  return R"({"type":"signal","from":")" + PHONE.to_string() + R"(","session":")" + session.to_string() +
         R"(","signal":{"type":"offer","sdp":"v=0","relay":false}})";
}

// An event padded with trailing white space to exactly `size` bytes.
std::string padded(std::string event, std::size_t size) {
  // JSON allows trailing white space, so the event stays valid and only its length changes. A size
  // below the event's own length would cut it.
  event.resize(size, ' ');
  return event;
}

// Gets the expected text from the parser itself, so the tests need no copy of its messages. The
// result "parsed" marks a text that was accepted.
std::string reader_error(const std::string& text) {
  try {
    records::parse_server_event(text);
  } catch (const std::exception& e) {
    return error_chain(e);
  }
  return "parsed";
}

// Members are destroyed in reverse order, so the runtime, declared first, outlives the shared
// state, the hub and the starters.
struct ServiceSessionTest : ::testing::Test {
  runtime::Runtime rt{2};
  std::shared_ptr<AgentShared> shared = std::make_shared<AgentShared>(test_config(), "/state");
  service::MemoryServiceHub hub;
  RecordingStarters incoming;
  SessionLimits limits{2s, 2s};

  ~ServiceSessionTest() override {
    // Lets incoming sessions that are still held finish, then waits until every permit is back, so
    // that none is running when the members go. Eight tries are more than the three sessions that
    // can be held at once.
    for (int i = 0; i < 8; ++i) incoming.release->try_send(true);
    eventually([&] { return shared->incoming_session_permits->available() == MAX_INCOMING_SESSIONS; });
  }

  std::future<SessionOutcome> start(service::ServiceConnector connect, std::string url = "wss://brisvan.example/api/socket") {
    ServiceSessionSetup setup{std::move(connect), incoming.starters(), limits};
    // The session runs on a strand of its own, and use_future turns an exception that leaves it
    // into one thrown by get(). Tests change limits before calling start(), because the setup is
    // filled in here.
    return asio::co_spawn(runtime::new_strand(rt.executor()), run_service_session(shared, std::move(url), std::move(setup)),
                          asio::use_future);
  }
  std::future<SessionOutcome> start() { return start(hub.connector()); }
  // The deadline turns a connection that never comes into a failed test instead of a hang.
  std::shared_ptr<service::MemoryService> accept() { return rt.block_on(runtime::with_deadline(5s, hub.accept())); }
  AgentFrame next(service::MemoryService& service) { return rt.block_on(runtime::with_deadline(5s, service.next())); }

  // An empty result means only that the message was queued, not that it was written to the link.
  std::string send_error() {
    try {
      send_to_service(*shared, {ClientMessage::Activity{}});
    } catch (const Error& e) {
      return e.message();
    }
    return "";
  }
  bool has_sender() {
    return shared->with_tables([](RunTables& t) { return t.service_sender.has_value(); });
  }
  std::size_t online_count() {
    return shared->with_tables([](RunTables& t) { return t.online_device_kinds.size(); });
  }
  // A session leaves its sender and devices behind when it ends. A test that runs several in a row
  // clears them first, or has_sender() would be true before the new session is ready.
  void clear_tables() {
    shared->with_tables([](RunTables& t) {
      t.service_sender.reset();
      t.online_device_kinds.clear();
    });
  }
};

TEST_F(ServiceSessionTest, LoginFirstAndNothingBeforeReady) {
  auto session = start();
  auto service = accept();
  EXPECT_EQ(next(*service), (AgentFrame{AgentFrame::Kind::Text, LOGIN}));

  EXPECT_EQ(send_error(), "Brisvan is offline");
  // Frames are handled in order, so once the sender appears, both of these earlier events have
  // been dealt with and the checks for no effect mean something.
  service->send_text(PHONE_ONLINE);
  service->send_text(offer_from_phone(Uuid::generate_v4()));
  service->send_text(READY);
  ASSERT_TRUE(eventually([&] { return has_sender(); }));
  EXPECT_EQ(online_count(), 0u);
  EXPECT_TRUE(incoming.all().empty());
  EXPECT_FALSE(service->try_next());  // no reject for the early offer

  service->send_text(PHONE_ONLINE);
  EXPECT_TRUE(eventually([&] { return online_count() == 1; }));
  EXPECT_EQ(send_error(), "");
  EXPECT_EQ(next(*service).payload, records::client_message_to_json({ClientMessage::Activity{}}));

  service->send_close(service::REMOVED_CLOSE_CODE);
  EXPECT_EQ(session.get(), SessionOutcome::Removed);
  // The session leaves the tables to the connection loop; its queue is closed.
  EXPECT_TRUE(has_sender());
  EXPECT_EQ(online_count(), 1u);
  // The sender is still in the tables but its queue is closed, which gives this text rather than
  // the offline one.
  EXPECT_EQ(send_error(), "The signaling connection is unavailable");
  EXPECT_TRUE(service->closed_by_agent());
}

TEST_F(ServiceSessionTest, HowSessionsEnd) {
  struct Case {
    const char* what;
    std::function<void(service::MemoryService&)> end;
    SessionOutcome outcome;
  };
  // Only close code 4003 yields Removed; the other endings, including a binary message and an
  // oversized text, ask for a reconnect and throw nothing.
  const Case cases[] = {
      {"close 4003", [](auto& s) { s.send_close(4003); }, SessionOutcome::Removed},
      {"close 1000", [](auto& s) { s.send_close(1000); }, SessionOutcome::Reconnect},
      {"close 4000", [](auto& s) { s.send_close(4000); }, SessionOutcome::Reconnect},
      {"close without a code", [](auto& s) { s.send_close(std::nullopt); }, SessionOutcome::Reconnect},
      {"binary message", [](auto& s) { s.send_binary(); }, SessionOutcome::Reconnect},
      {"end of the stream", [](auto& s) { s.end(); }, SessionOutcome::Reconnect},
      {"text one byte too long", [](auto& s) { s.send_text(padded(READY, service::MAX_EVENT_TEXT + 1)); },
       SessionOutcome::Reconnect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_tables();
    auto session = start();
    auto service = accept();
    // Takes the login frame out of the way.
    next(*service);
    // The longest text that is still read as an event.
    service->send_text(padded(READY, service::MAX_EVENT_TEXT));
    ASSERT_TRUE(eventually([&] { return has_sender(); }));
    c.end(*service);
    EXPECT_EQ(session.get(), c.outcome);
  }
}

TEST_F(ServiceSessionTest, ABadEventEndsTheSessionWithItsReadersError) {
  // In order: an unknown type, text after the end of the object, a missing field, and JSON that
  // breaks off.
  const std::string cases[] = {
      R"({"type":"nope"})",
      R"({"type":"ready","ice_servers":[]} x)",
      R"({"type":"devices"})",
      R"({"type":)",
  };
  // Four texts in two phases make eight sessions. A bad event leaves as an exception, unlike a
  // binary message, which ends with an ordinary outcome.
  for (bool after_ready : {false, true}) {
    for (const auto& text : cases) {
      SCOPED_TRACE(text + (after_ready ? " after ready" : " before ready"));
      auto session = start();
      auto service = accept();
      next(*service);
      // No wait for the sender is needed, since the bad text is handled after the ready event in
      // any case.
      if (after_ready) service->send_text(READY);
      service->send_text(text);
      EXPECT_EQ(error_of(session), reader_error(text));
    }
  }
}

TEST_F(ServiceSessionTest, TheIdleLimitIsReArmedByAnythingThatMoves) {
  limits.idle_timeout = 300ms;
  {
    auto session = start();
    auto service = accept();
    auto begin = Clock::now();
    EXPECT_EQ(error_of(session), "deadline has elapsed");
    // The bound lies below 300 ms because the clock is read only after the session has started and
    // connected.
    EXPECT_GT(Clock::now() - begin, 250ms);
  }
  struct Case {
    const char* what;
    std::function<void(service::MemoryService&)> step;
  };
  const Case cases[] = {
      {"pings", [](auto& s) { s.send_ping("k"); }},
      {"pongs", [](auto& s) { s.send_pong("k"); }},
      {"outgoing messages", [this](auto&) { send_to_service(*shared, {ClientMessage::Activity{}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_tables();
    auto session = start();
    auto service = accept();
    next(*service);
    service->send_text(READY);
    ASSERT_TRUE(eventually([&] { return has_sender(); }));
    // Ten steps take at least a second, over three times the 300 ms limit. Had a step not re-armed
    // it, get() below would throw instead of returning Reconnect.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(100ms);
      c.step(*service);
    }
    service->send_close(1000);
    EXPECT_EQ(session.get(), SessionOutcome::Reconnect);
  }
}

TEST_F(ServiceSessionTest, PingsAreAnsweredWithTheirPayload) {
  auto session = start();
  auto service = accept();
  next(*service);
  // Sent without a ready event before it, so the answer does not depend on the session being
  // ready.
  service->send_ping("abc");
  EXPECT_EQ(next(*service), (AgentFrame{AgentFrame::Kind::Pong, "abc"}));
  service->end();
  EXPECT_EQ(session.get(), SessionOutcome::Reconnect);
}

TEST_F(ServiceSessionTest, AWriteOverItsLimitEndsTheSession) {
  limits.send_timeout = 200ms;
  auto session = start();
  auto service = accept();
  next(*service);
  service->send_text(READY);
  ASSERT_TRUE(eventually([&] { return has_sender(); }));
  // Stalled only now, because the login must still get through under the same limit.
  service->stall_sends();
  auto begin = Clock::now();
  // This call merely queues the message and succeeds; the failure shows up in the session that
  // tries to write it.
  send_to_service(*shared, {ClientMessage::Activity{}});
  EXPECT_EQ(error_of(session), "deadline has elapsed");
  // The idle limit is 2 s and fails with the same text, so the shorter time shows that the 200 ms
  // write limit was the one that ended the session.
  EXPECT_LT(Clock::now() - begin, 2s);
  EXPECT_TRUE(service->closed_by_agent());
}

TEST_F(ServiceSessionTest, OffersStartIncomingSessionsUnderThePermits) {
  auto session = start();
  auto service = accept();
  next(*service);
  service->send_text(READY);
  Uuid fourth = Uuid::generate_v4();
  // These three take all the permits and keep them, as nothing has been released yet. The next
  // offer finds none and is answered with a reject that names its own session.
  for (int i = 0; i < 3; ++i) service->send_text(offer_from_phone(Uuid::generate_v4()));
  service->send_text(offer_from_phone(fourth));
  auto reject = next(*service);
  EXPECT_EQ(reject.payload, records::client_message_to_json(
                                {ClientMessage::Signal{PHONE, fourth, {records::Signal::Reject{}}}}));
  EXPECT_EQ(incoming.all().size(), 3u);
  service->end();
  EXPECT_EQ(session.get(), SessionOutcome::Reconnect);
  // The incoming sessions outlive the service session; their permits come back as they end.
  EXPECT_EQ(shared->incoming_session_permits->available(), 0u);
  // Sends true, false, true: the permits must come back whichever value a session receives.
  for (int i = 0; i < 3; ++i) incoming.release->try_send(i != 1);
  EXPECT_TRUE(eventually([&] { return shared->incoming_session_permits->available() == 3; }));
}

TEST_F(ServiceSessionTest, ConnectErrorsPassUp) {
  auto session = start([](std::string url) -> asio::awaitable<std::unique_ptr<service::ServiceLink>> {
    throw Error("could not reach " + url);
    // Never reached, but it makes the lambda a coroutine, so the error is thrown when the
    // connector is awaited and not when it is called.
    co_return nullptr;
  });
  EXPECT_EQ(error_of(session), "could not reach wss://brisvan.example/api/socket");
}

// The same session over the real WebSocket end and a real server.
struct WebSocketSessionTest : ServiceSessionTest {
  brisvan::test::TestCertificates certs = brisvan::test::make_test_certificates();
  // The test root certificate is set only for a TLS server; a plain one runs with default options.
  service::ServiceConnector websocket(bool secure) {
    service::WebSocketOptions options;
    if (secure) options.trusted_root_pem = certs.root_pem;
    return service::websocket_connector(options);
  }
};

TEST_F(WebSocketSessionTest, LoginReadyDevicesAndRemovalOverTls) {
  // Declared before the server because the handler uses it from the server's side, so it has to
  // outlive the server.
  std::promise<std::string> login;
  brisvan::test::WsServer server(
      [&](brisvan::test::WsConnection& c) {
        c.accept();
        // If no text comes, an empty string is stored, and the comparison fails instead of waiting
        // forever.
        login.set_value(c.read_text().value_or(""));
        c.send_text(READY);
        c.send_text(PHONE_ONLINE);
        auto activity = c.read_text();
        // Closed with 4003 only after a message came in, so the Removed outcome also proves that
        // the activity message arrived.
        if (activity) c.close(4003);
      },
      &certs);
  auto session = start(websocket(true), server.url("localhost"));
  EXPECT_EQ(login.get_future().get(), LOGIN);
  ASSERT_TRUE(eventually([&] { return online_count() == 1; }));
  send_to_service(*shared, {ClientMessage::Activity{}});
  EXPECT_EQ(session.get(), SessionOutcome::Removed);
}

TEST_F(WebSocketSessionTest, IdleLimitAndPings) {
  limits.idle_timeout = 400ms;
  {
    // Reads the login and never answers with ready, which shows that the idle limit already counts
    // before the session is ready.
    brisvan::test::WsServer silent([](brisvan::test::WsConnection& c) {
      c.accept();
      c.read_text();
      c.hold();
    });
    // Read before the start here, so the measured time includes connecting; 350 ms leaves some
    // slack under the 400 ms limit.
    auto begin = Clock::now();
    auto session = start(websocket(false), silent.url());
    EXPECT_EQ(error_of(session), "deadline has elapsed");
    EXPECT_GT(Clock::now() - begin, 350ms);
  }
  std::promise<std::vector<std::string>> pongs;
  brisvan::test::WsServer pinging([&](brisvan::test::WsConnection& c) {
    c.accept();
    c.read_text();
    c.send_text(READY);
    // Ten pings 100 ms apart last at least a second, well over the 400 ms limit, so the session
    // survives only if incoming pings re-arm it.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(100ms);
      c.ping(std::to_string(i));
    }
    c.send_text(PHONE_ONLINE);
    c.read_text();  // the pongs come in before it
    pongs.set_value(c.pongs());
    c.close(1000);
  });
  auto session = start(websocket(false), pinging.url());
  ASSERT_TRUE(eventually([&] { return online_count() == 1; }));
  // Releases the server's second read, after which it hands over the pongs and closes.
  send_to_service(*shared, {ClientMessage::Activity{}});
  EXPECT_EQ(session.get(), SessionOutcome::Reconnect);
  // Each ping is answered once, in order and with its own payload.
  EXPECT_EQ(pongs.get_future().get(), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST_F(WebSocketSessionTest, MessageSizeRule) {
  brisvan::test::WsServer server([](brisvan::test::WsConnection& c) {
    c.accept();
    c.read_text();
    // Exactly at the limit, so it is accepted and the sender appears. The next text is one byte
    // longer and ends the session before its device is listed, which is why the count stays 0.
    c.send_text(padded(READY, service::MAX_EVENT_TEXT));
    c.send_text(padded(PHONE_ONLINE, service::MAX_EVENT_TEXT + 1));
    c.hold();
  });
  auto session = start(websocket(false), server.url());
  EXPECT_EQ(session.get(), SessionOutcome::Reconnect);
  EXPECT_TRUE(has_sender());
  EXPECT_EQ(online_count(), 0u);
}

TEST_F(WebSocketSessionTest, AStalledWriteEndsTheSession) {
  limits.send_timeout = 300ms;
  brisvan::test::WsServer server([](brisvan::test::WsConnection& c) {
    // A small receive buffer on a server that stops reading lets the agent's writes block after
    // less data.
    c.shrink_receive_buffer();
    c.accept();
    c.read_text();
    c.send_text(READY);
    c.hold();
  });
  auto session = start(websocket(false), server.url());
  ASSERT_TRUE(eventually([&] { return has_sender(); }));
  // Each message carries 1 MiB, so the loop offers up to 40 MiB, meant to fill the buffers between
  // both ends until a write stays pending past 300 ms.
  records::Signal big{records::Signal::Offer{std::string(1 << 20, 's'), false}};
  for (int i = 0; i < 40; ++i) {
    try {
      send_to_service(*shared, {ClientMessage::Signal{PHONE, Uuid::generate_v4(), big}});
    } catch (const Error&) {
      break;  // the session already ended
    }
  }
  auto begin = Clock::now();
  EXPECT_EQ(error_of(session), "deadline has elapsed");
  EXPECT_LT(Clock::now() - begin, 10s);
}

}  // namespace
}  // namespace brisvan::run

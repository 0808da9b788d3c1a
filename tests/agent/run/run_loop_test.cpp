#include "agent/run/run_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include <cstdlib>
#include <fstream>

#include "agent/records/job_json.hpp"
#include "agent/service/service_link_memory.hpp"
#include "run_fixture.hpp"
#include "runtime/deadline.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/tls/websocket_server.hpp"

namespace brisvan::run {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

const Uuid PHONE = parse_uuid("11111111-1111-4111-8111-111111111111");
const char* READY = R"({"type":"ready","ice_servers":[]})";
const std::string PHONE_ONLINE =
    R"({"type":"devices","devices":[{"id":")" + PHONE.to_string() + R"(","name":"p","kind":"phone","online":true}]})";

TEST(SocketUrl, TheFirstHttpBecomesWs) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://brisvan.example", "wss://brisvan.example/api/socket"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/api/socket"},
      {"https://httpbin.example:8443/http", "wss://httpbin.example:8443/http/api/socket"},
      {"http://localhost", "ws://localhost/api/socket"},
  };
  for (const auto& [site, url] : cases) {
    records::Config config{site, {}, {}};
    EXPECT_EQ(socket_url(config), url) << site;
  }
}

// A connector that fails or hands over to the in-memory hub, attempt by attempt,
// and notes when each attempt came.
struct ScriptedConnector {
  std::mutex mutex;
  std::vector<bool> script;  // true: connect to the hub; attempts beyond it fail
  std::vector<Clock::time_point> attempts;
  service::MemoryServiceHub hub;

  service::ServiceConnector connector() {
    return [this](std::string url) -> asio::awaitable<std::unique_ptr<service::ServiceLink>> {
      bool through;
      {
        std::lock_guard lock(mutex);
        through = attempts.size() < script.size() && script[attempts.size()];
        attempts.push_back(Clock::now());
      }
      if (!through) throw Error("Connection refused (os error 111)");
      co_return co_await hub.connector()(std::move(url));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return attempts.size();
  }
  std::vector<Clock::time_point> times() {
    std::lock_guard lock(mutex);
    return attempts;
  }
};

struct RunLoopTest : ::testing::Test {
  runtime::Runtime rt{2};
  brisvan::test::TempDir dir;
  std::shared_ptr<AgentShared> shared = std::make_shared<AgentShared>(test_config(), dir.path());
  ScriptedConnector connect;
  RecordingStarters incoming;
  RunSetup setup;
  std::future<void> done;
  std::shared_ptr<asio::cancellation_signal> signal = std::make_shared<asio::cancellation_signal>();
  asio::strand<asio::any_io_executor> strand = runtime::new_strand(rt.executor());

  RunLoopTest() {
    std::filesystem::create_directory(dir / "outbox");
    setup.connection.session = {connect.connector(), incoming.starters(), {2s, 2s}};
    setup.outbox.poll_interval = 50ms;
    setup.outbox.transfer = [](AgentShared&, const transfer::Prepared&, records::Activity&) -> asio::awaitable<void> {
      throw Error("no transfer in this test");
      co_return;
    };
  }
  ~RunLoopTest() override { stop(); }

  void start_connection_loop() { start(connection_loop(shared, setup.connection)); }
  void start_run_loop() { start(run_loop(shared, setup)); }
  void start(asio::awaitable<void> task) {
    done = asio::co_spawn(strand, std::move(task), asio::bind_cancellation_slot(signal->slot(), asio::use_future));
  }
  void stop() {
    if (!done.valid()) return;
    asio::post(strand, [s = signal] { s->emit(asio::cancellation_type::terminal); });
    done.wait();
  }
  std::shared_ptr<service::MemoryService> accept() {
    return rt.block_on(runtime::with_deadline(5s, connect.hub.accept()));
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::ifstream in(dir / "agent.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::size_t online_count() {
    return shared->with_tables([](RunTables& t) { return t.online_device_kinds.size(); });
  }
  bool has_sender() {
    return shared->with_tables([](RunTables& t) { return t.service_sender.has_value(); });
  }
};

// Gaps between consecutive attempts, in units.
std::vector<double> gaps(const std::vector<Clock::time_point>& times, Clock::duration unit) {
  std::vector<double> out;
  for (std::size_t i = 1; i < times.size(); ++i) {
    out.push_back(std::chrono::duration<double>(times[i] - times[i - 1]) / std::chrono::duration<double>(unit));
  }
  return out;
}

void expect_gaps(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_GE(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_GE(got[i], want[i] - 0.05) << "gap " << i;
    EXPECT_LT(got[i], want[i] + 0.9) << "gap " << i;
  }
}

TEST_F(RunLoopTest, FailedSessionsBackOffUpToTwelve) {
  const auto unit = 50ms;
  setup.connection.backoff_unit = unit;
  start_connection_loop();
  ASSERT_TRUE(eventually([&] { return connect.count() >= 8; }));
  stop();
  expect_gaps(gaps(connect.times(), unit), {1, 2, 4, 8, 12, 12, 12});
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), connect.count());
  for (const auto& line : lines) EXPECT_EQ(line, "Directory connection: Connection refused (os error 111)");
}

TEST_F(RunLoopTest, ACleanEndResetsTheBackOffAndClearsTheTables) {
  const auto unit = 100ms;
  setup.connection.backoff_unit = unit;
  connect.script = {false, false, true, false, false};
  start_connection_loop();
  auto service = accept();
  service->send_text(READY);
  service->send_text(PHONE_ONLINE);
  ASSERT_TRUE(eventually([&] { return online_count() == 1; }));
  auto [reply, waiting] = runtime::make_oneshot<AnswerReply>();
  shared->with_tables([&](RunTables& t) { t.pending_sessions.emplace(Uuid::generate_v4(), PendingSession{PHONE, std::move(reply)}); });

  auto closed_at = Clock::now();
  service->send_close(1000);
  // Cleared before the wait: the next attempt is still a unit away.
  ASSERT_TRUE(eventually([&] { return online_count() == 0 && !has_sender(); }));
  EXPECT_EQ(connect.count(), 3u);
  EXPECT_TRUE(shared->with_tables([](RunTables& t) { return t.pending_sessions.empty(); }));
  EXPECT_EQ(rt.block_on([](runtime::OneshotReceiver<AnswerReply> r) -> asio::awaitable<std::string> {
              try {
                co_await r.receive();
              } catch (const Error& e) {
                co_return e.message();
              }
              co_return "answered";
            }(std::move(waiting))),
            "channel closed");

  ASSERT_TRUE(eventually([&] { return connect.count() >= 6; }));
  stop();
  auto times = connect.times();
  expect_gaps(gaps(times, unit), {1, 2});
  auto after_close = std::chrono::duration<double>(times[3] - closed_at) / std::chrono::duration<double>(unit);
  EXPECT_GE(after_close, 0.95);
  EXPECT_LT(after_close, 1.9);
  expect_gaps(gaps({times.begin() + 3, times.end()}, unit), {2, 4});
  // The clean end logged nothing; every failed attempt one line.
  EXPECT_EQ(log_lines().size(), connect.count() - 1);
}

TEST_F(RunLoopTest, RemovalEndsTheRunAtOnceEvenDuringATransfer) {
  setup.connection.backoff_unit = 10s;
  connect.script = {true};
  auto release = runtime::make_channel<bool>(1);
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  setup.outbox.transfer = [release, abandoned, started](AgentShared&, const transfer::Prepared&,
                                                        records::Activity&) -> asio::awaitable<void> {
    *started = true;
    try {
      co_await release->receive();
    } catch (...) {
      *abandoned = true;
      throw;
    }
  };
  brisvan::test::write_file(dir / "source.txt", "hello");
  records::Job job{Uuid::generate_v4(), PHONE, {dir / "source.txt"}, std::nullopt};
  auto job_file = dir / "outbox" / (job.id.to_string() + ".json");
  records::write_job_file(job_file, job);

  start_run_loop();
  auto service = accept();
  service->send_text(READY);
  service->send_text(PHONE_ONLINE);
  ASSERT_TRUE(eventually([&] { return started->load(); }));
  auto begin = Clock::now();
  service->send_close(4003);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_LT(Clock::now() - begin, 1s);
  EXPECT_EQ(error_of(done), REMOVED_MESSAGE);
  EXPECT_TRUE(abandoned->load());
  // No clean-up: the tables stay as the session left them.
  EXPECT_EQ(online_count(), 1u);
  EXPECT_TRUE(has_sender());
  EXPECT_TRUE(std::filesystem::exists(job_file));
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(connect.count(), 1u);
}

TEST_F(RunLoopTest, AnOutboxThatCannotBeListedEndsTheRunAndDropsTheSession) {
  setup.connection.backoff_unit = 10s;
  connect.script = {true};
  std::filesystem::remove(dir / "outbox");
  start_run_loop();
  auto service = accept();
  service->send_text(READY);
  // The outbox is only looked at once somebody is online.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  service->send_text(PHONE_ONLINE);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  auto error = error_of(done);
  EXPECT_NE(error.find("(os error 2)"), std::string::npos) << error;
  EXPECT_TRUE(eventually([&] { return service->closed_by_agent(); }));
  EXPECT_TRUE(log_lines().empty());
}

// The same over real sockets.
struct RunLoopWebSocketTest : RunLoopTest {
  void use_websocket() { setup.connection.session.connect = service::websocket_connector(); }
  records::Config config_for(const brisvan::test::WsServer& server) {
    auto config = test_config();
    config.site = "http://127.0.0.1:" + std::to_string(server.port());
    return config;
  }
};

TEST_F(RunLoopWebSocketTest, ASilentServiceIsDroppedAfterTheIdleLimit) {
  brisvan::test::WsServer silent([](brisvan::test::WsConnection& c) {
    c.accept();
    c.read_text();
    c.hold();
  });
  shared = std::make_shared<AgentShared>(config_for(silent), dir.path());
  use_websocket();
  setup.connection.session.limits.idle_timeout = 300ms;
  setup.connection.backoff_unit = 10s;
  auto begin = Clock::now();
  start_run_loop();
  ASSERT_TRUE(eventually([&] { return !log_lines().empty(); }));
  EXPECT_GT(Clock::now() - begin, 280ms);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Directory connection: deadline has elapsed"}));
  EXPECT_EQ(silent.connections(), 1u);
  stop();
}

TEST_F(RunLoopWebSocketTest, AServiceThatOnlyPingsKeepsOneSession) {
  brisvan::test::WsServer pinging([&](brisvan::test::WsConnection& c) {
    c.accept();
    c.read_text();
    c.send_text(READY);
    for (int i = 0; i < 15; ++i) {
      std::this_thread::sleep_for(100ms);
      c.ping(std::to_string(i));
    }
    c.send_text(PHONE_ONLINE);
    c.read_text();  // never comes: only here to take in the pongs
  });
  shared = std::make_shared<AgentShared>(config_for(pinging), dir.path());
  use_websocket();
  setup.connection.session.limits.idle_timeout = 400ms;
  setup.connection.backoff_unit = 10s;
  start_run_loop();
  ASSERT_TRUE(eventually([&] { return online_count() == 1; }));
  EXPECT_EQ(pinging.connections(), 1u);
  EXPECT_TRUE(log_lines().empty());
  stop();
}

#ifndef _WIN32  // runs the probe through the POSIX shell
TEST_F(RunLoopWebSocketTest, TheProbeRunsUntilTheAgentIsRemoved) {
  std::promise<std::string> login;
  brisvan::test::WsServer server([&](brisvan::test::WsConnection& c) {
    c.accept();
    login.set_value(c.read_text().value_or(""));
    c.send_text(READY);
    c.close(4003);
  });
  auto state = dir / "state";
  auto config = config_for(server);
  brisvan::test::write_file(state / "agent.json",
                            R"({"site":")" + config.site +
                                R"(","credentials":{"id":"0b4ff691-0000-4000-8000-00000000a9e1","token":"tok\"en"},"receive":")" +
                                (dir / "receive").string() + R"("})");
  std::string command = std::string(BRISVAN_PROBE_PATH) + " run --state '" + state.string() + "' 2>'" +
                        (dir / "stderr").string() + "'";
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(login.get_future().get(),
            R"({"type":"login","id":"0b4ff691-0000-4000-8000-00000000a9e1","token":"tok\"en"})");
  EXPECT_EQ(brisvan::test::read_file(dir / "stderr"), std::string(REMOVED_MESSAGE) + "\n" + REMOVED_MESSAGE + "\n");
  EXPECT_TRUE(std::filesystem::is_directory(state / "outbox"));
}
#endif

}  // namespace
}  // namespace brisvan::run

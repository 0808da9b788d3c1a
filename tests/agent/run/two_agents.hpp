#pragma once

// Two agents joined by a stand-in for the service: what one queues for the
// service reaches the other as the service would pass it on (a signal to a
// device arrives there as a `signal` event from the sender, dispatched by the
// real session logic with its permits and the real incoming sessions), and
// everything each one queued is recorded with the time it left.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/records/client_message_json.hpp"
#include "agent/run/incoming_sessions.hpp"
#include "agent/run/outgoing_transfer.hpp"
#include "agent/run/run_state.hpp"
#include "agent/run/session_events.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#if BRISVAN_HAS_WEBRTC
#include "agent/rtc/peer_connection_impl.hpp"
#endif

namespace brisvan::run::test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using records::Activity;
using records::ActivityState;
using records::ClientMessage;
using records::ServerEvent;

struct SentMessage {
  Clock::time_point at;
  ClientMessage message;
};

// Limits short enough for tests that wait for a failure.
inline IncomingSetup quick_incoming(std::vector<records::IceServer> servers = {}) {
  IncomingSetup setup;
  setup.ice_servers = fixed_ice_servers(std::move(servers));
#if BRISVAN_HAS_WEBRTC
  setup.rtc.data_channel_wait = 3s;
#endif
  setup.limits.receive.refusal_linger = 5s;
  return setup;
}

inline OutgoingSetup quick_outgoing(std::vector<records::IceServer> servers = {}) {
  OutgoingSetup setup;
  setup.ice_servers = fixed_ice_servers(std::move(servers));
#if BRISVAN_HAS_WEBRTC
  setup.rtc.answer_timeout = 10s;
  setup.rtc.first_attempt_open = 2s;
#endif
  return setup;
}

// Why a test that needs the WebRTC link skips, and one about a build without it.
inline constexpr const char* NEEDS_WEBRTC = "this build has no WebRTC link";
inline constexpr const char* NEEDS_NO_WEBRTC = "this build has the WebRTC link";

#if BRISVAN_HAS_WEBRTC

// Peer connections that may use relay candidates only, so that the loopback
// host candidates cannot win over the TURN server.
inline PeerConnectionBuilder relay_only_builder() {
  return [](std::vector<records::IceServer> servers, bool relay) -> asio::awaitable<rtc::PeerConnectionPtr> {
    auto pc = co_await rtc::build_peer_connection(std::move(servers), relay);
    auto config = rtc::PeerConnectionTestAccess::native(*pc).GetConfiguration();
    config.type = webrtc::PeerConnectionInterface::kRelay;
    if (!rtc::PeerConnectionTestAccess::native(*pc).SetConfiguration(config).ok()) throw Error("relay-only configuration refused");
    co_return pc;
  };
}
#endif

class TestAgent {
 public:
  TestAgent(runtime::Runtime& rt, IncomingSetup incoming = quick_incoming())
      : id(Uuid::generate_v4()),
        shared(std::make_shared<AgentShared>(
            records::Config{"https://brisvan.example", {Uuid::generate_v4(), "token"}, dir / "receive"},
            dir / "state")),
        queue(runtime::make_channel<ClientMessage>(MESSAGE_QUEUE_CAPACITY)),
        events(shared, queue, incoming_session_starters(std::move(incoming)), rt.executor()) {
    fs::create_directories(dir / "receive");
    fs::create_directories(dir / "state");
    events.dispatch({ServerEvent::Ready{}});
  }
  // Incoming sessions still running must end before the runtime goes.
  ~TestAgent() {
    auto until = Clock::now() + 60s;
    while (free_permits() < MAX_INCOMING_SESSIONS && Clock::now() < until) std::this_thread::sleep_for(10ms);
  }
  TestAgent(const TestAgent&) = delete;
  TestAgent& operator=(const TestAgent&) = delete;

  fs::path receive() const { return dir / "receive"; }
  fs::path log_file() const { return dir / "state" / "agent.log"; }

  void online(const Uuid& device, records::DeviceKind kind) {
    events.dispatch({ServerEvent::Devices{{records::Device{device, "peer", kind, true}}}});
  }

  void record(ClientMessage message) {
    std::lock_guard lock(mutex_);
    sent_.push_back({Clock::now(), std::move(message)});
  }
  std::vector<SentMessage> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // Activity records this agent sent about transfers with `peer`, in order.
  std::vector<std::pair<Clock::time_point, Activity>> activities(const Uuid& peer) const {
    std::vector<std::pair<Clock::time_point, Activity>> out;
    for (const auto& s : sent()) {
      if (auto* a = std::get_if<ClientMessage::Activity>(&s.message.value)) {
        if (a->activity.peer == peer) out.emplace_back(s.at, a->activity);
      }
    }
    return out;
  }
  // Signals this agent sent, as JSON.
  std::vector<records::ClientMessage::Signal> signals() const {
    std::vector<records::ClientMessage::Signal> out;
    for (const auto& s : sent()) {
      if (auto* signal = std::get_if<ClientMessage::Signal>(&s.message.value)) out.push_back(*signal);
    }
    return out;
  }
  std::string log() const {
    std::ifstream in(log_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t free_permits() const { return shared->incoming_session_permits->available(); }

  brisvan::test::TempDir dir;
  Uuid id;
  std::shared_ptr<AgentShared> shared;
  std::shared_ptr<runtime::Channel<ClientMessage>> queue;
  // Touched only by the router that carries the other agent's messages here.
  SessionEvents events;

 private:
  mutable std::mutex mutex_;
  std::vector<SentMessage> sent_;
};

// Passes each agent's messages on to the other until both queues are closed.
class TestService {
 public:
  TestService(runtime::Runtime& rt, TestAgent& a, TestAgent& b, bool deliver = true) {
    routes_.push_back(asio::co_spawn(runtime::new_strand(rt.executor()), route(a, b, deliver), asio::use_future));
    routes_.push_back(asio::co_spawn(runtime::new_strand(rt.executor()), route(b, a, deliver), asio::use_future));
    a_ = &a;
    b_ = &b;
  }
  ~TestService() {
    a_->queue->close();
    b_->queue->close();
    for (auto& r : routes_) r.wait();
  }

 private:
  static asio::awaitable<void> route(TestAgent& from, TestAgent& to, bool deliver) {
    for (;;) {
      std::optional<ClientMessage> message;
      try {
        message.emplace(co_await from.queue->receive());
      } catch (const Error&) {
        co_return;
      }
      from.record(*message);
      auto* signal = std::get_if<ClientMessage::Signal>(&message->value);
      if (deliver && signal && signal->to == to.id) {
        to.events.dispatch({ServerEvent::Signal{from.id, signal->session, signal->signal}});
      }
    }
  }

  std::vector<std::future<void>> routes_;
  TestAgent* a_ = nullptr;
  TestAgent* b_ = nullptr;
};

// Waits until `condition` holds, at most `limit`.
template <class F>
bool eventually(F condition, Clock::duration limit = 30s) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

inline bool is_closing(ActivityState s) { return s == ActivityState::Complete || s == ActivityState::Failed; }

// Checks the order of an incoming session's records: `receiving` 0/0 on the
// route first, progress at least `interval` apart, one closing record last.
inline void expect_incoming_records(const std::vector<std::pair<Clock::time_point, Activity>>& records,
                                    std::optional<records::Route> route, ActivityState closing,
                                    Clock::duration interval = transfer::PROGRESS_INTERVAL) {
  ASSERT_GE(records.size(), 2u);
  const Activity& first = records.front().second;
  EXPECT_EQ(first.state, ActivityState::Receiving);
  EXPECT_EQ(first.done, 0u);
  EXPECT_EQ(first.total, 0u);
  if (route) {
    EXPECT_EQ(first.route, route);
  }
  for (std::size_t i = 1; i + 1 < records.size(); ++i) {
    EXPECT_EQ(records[i].second.state, ActivityState::Receiving);
    // A little slack for the clock of the router, which stamps what it takes later.
    EXPECT_GE(records[i].first - records[i - 1].first, interval - 20ms) << "record " << i;
  }
  for (std::size_t i = 0; i + 1 < records.size(); ++i) EXPECT_FALSE(is_closing(records[i].second.state));
  EXPECT_EQ(records.back().second.state, closing);
}

}  // namespace brisvan::run::test

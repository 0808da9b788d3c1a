#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/run/run_state.hpp"
#include "agent/run/service_session.hpp"
#include "base/error.hpp"
#include "base/uuid.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::run::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

inline records::Config test_config() {
  return {"https://brisvan.example", {parse_uuid("0b4ff691-0000-4000-8000-00000000a9e1"), "tok\"en"}, "/receive"};
}

// The whole chain of what `future` ends with, or "" when it succeeds.
template <class T>
std::string error_of(std::future<T>& future) {
  try {
    future.get();
  } catch (const std::exception& e) {
    return error_chain(e);
  }
  return "";
}

// Incoming sessions that record how they were started and run until the test
// releases them, then end normally or by an error.
struct RecordingStarters {
  struct Started {
    std::string kind;  // "lan" or "webrtc"
    Uuid from;
    Uuid session;
    std::string detail;  // the sdp, or the offer's token
  };

  IncomingSessionStarters starters() {
    return {
        [this](std::shared_ptr<AgentShared>, records::LocalOffer offer, Uuid from, Uuid session) {
          record({"lan", from, session, offer.token});
          return hold(release);
        },
        [this](std::shared_ptr<AgentShared>, std::string sdp, bool, Uuid from, Uuid session) {
          record({"webrtc", from, session, sdp});
          return hold(release);
        },
    };
  }

  void record(Started s) {
    std::lock_guard lock(mutex);
    started.push_back(std::move(s));
  }
  std::vector<Started> all() {
    std::lock_guard lock(mutex);
    return started;
  }

  // Each value sent ends one held session: true normally, false by an error.
  static asio::awaitable<void> hold(std::shared_ptr<runtime::Channel<bool>> release) {
    bool ok = co_await release->receive();
    if (!ok) throw Error("Incoming session failed");
  }

  std::mutex mutex;
  std::vector<Started> started;
  std::shared_ptr<runtime::Channel<bool>> release = runtime::make_channel<bool>(64);
};

// Waits until `condition` holds, at most a few seconds.
template <class F>
bool eventually(F condition) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

}  // namespace brisvan::run::test

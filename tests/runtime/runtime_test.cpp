/*
 * Checks the runtime that carries the other tests: block_on runs a coroutine to its end and hands
 * back its value or exception, spawn starts one and returns without waiting. Spawned tasks get
 * separate strands, and an exception that escapes one doesn't disturb the runtime. Much of the
 * weight lies on the destructor, which must end promptly with tasks still suspended, destroy their
 * frames and leave nothing behind in the channels and notifiers they waited on.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>
#include <future>
#include <memory>
#include <thread>

#include "base/error.hpp"
#include "runtime/channel.hpp"
#include "runtime/notifier.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/watch_flag.hpp"

namespace brisvan::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, WorkerCount) {
  EXPECT_EQ(Runtime(3).worker_count(), 3u);
  // hardware_concurrency may return 0 when the number is unknown; the expected count is then 1.
  EXPECT_EQ(Runtime().worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(Runtime, BlockOnReturnsAndRethrows) {
  Runtime rt(2);
  EXPECT_EQ(*rt.block_on([]() -> asio::awaitable<std::unique_ptr<int>> {
    co_return std::make_unique<int>(11);
  }()), 11);
  try {
    rt.block_on([]() -> asio::awaitable<void> {
      // The post suspends the coroutine first, so the exception is thrown after a resumption and
      // not in the initial run.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      throw Error("task failed");
    }());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "task failed");
  }
}

TEST(Runtime, BlockOnFromAWorkerIsRefused) {
  Runtime rt(1);
  std::promise<bool> refused;
  rt.spawn([](Runtime& rt, std::promise<bool>& refused) -> asio::awaitable<void> {
    try {
      // With one worker, a nested block_on would wait for a task that only this blocked worker
      // could run. It has to throw instead of deadlocking.
      rt.block_on([]() -> asio::awaitable<void> { co_return; }());
      refused.set_value(false);
    } catch (const Error&) {
      refused.set_value(true);
    }
    // Without this line the lambda would contain no coroutine keyword, and falling off its end
    // would not produce an awaitable.
    co_return;
  }(rt, refused));
  auto future = refused.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

TEST(Runtime, SpawnedTasksRunOnStrandsOfTheirOwn) {
  Runtime rt(2);
  // Each task blocks its worker until the other one has started: on one shared
  // strand they could never meet.
  std::promise<void> first_started, second_started;
  auto first = first_started.get_future().share();
  auto second = second_started.get_future().share();
  std::promise<bool> first_met, second_met;
  auto task = [](std::promise<void>& mine, std::shared_future<void> other,
                 std::promise<bool>& met) -> asio::awaitable<void> {
    mine.set_value();
    // The bounded wait makes tasks that can't run side by side report false after 5 s instead of
    // hanging. Two workers are the least this needs, as both tasks block their thread.
    met.set_value(other.wait_for(5s) == std::future_status::ready);
    co_return;
  };
  rt.spawn(task(first_started, second, first_met));
  rt.spawn(task(second_started, first, second_met));
  EXPECT_TRUE(first_met.get_future().get());
  EXPECT_TRUE(second_met.get_future().get());
}

TEST(Runtime, SpawnSwallowsEscapingErrors) {
  Runtime rt(1);
  rt.spawn([]() -> asio::awaitable<void> {
    throw Error("logged elsewhere");
    // Never reached, but it makes the lambda a coroutine. Without it the throw would happen in the
    // call, in the test's own thread, before spawn got anything to run.
    co_return;
  }());
  // The runtime keeps serving tasks.
  EXPECT_EQ(rt.block_on([]() -> asio::awaitable<int> { co_return 1; }()), 1);
}

TEST(Runtime, DestructorStopsPendingTasks) {
  auto started = std::chrono::steady_clock::now();
  {
    Runtime rt(2);
    rt.spawn([]() -> asio::awaitable<void> {
      // The timer would fire in an hour, so the block can only be left in time if the destructor
      // abandons the task.
      asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
      co_await timer.async_wait(asio::use_awaitable);
    }());
    rt.block_on([]() -> asio::awaitable<void> { co_return; }());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// Tells when the coroutine frame that holds it is destroyed.
struct FrameProbe {
  explicit FrameProbe(std::shared_ptr<std::atomic<bool>> flag) : destroyed(std::move(flag)) {}
  // Moving empties the source's pointer, so a moved-from probe no longer reports. Declaring the
  // move also rules out copies, which leaves one live probe per flag.
  FrameProbe(FrameProbe&&) = default;
  std::shared_ptr<std::atomic<bool>> destroyed;
  ~FrameProbe() {
    // Empty in a probe that was moved from; setting the flag there would report the frame as gone
    // while it still runs.
    if (destroyed) *destroyed = true;
  }
};

TEST(Runtime, DestructorReleasesTasksParkedOnSharedState) {
  WakeNotifier notifier;
  auto flag = make_watch_flag(false);
  auto& setter = flag.first;
  auto& watcher = flag.second;
  auto slot = make_oneshot<int>();
  auto& sender = slot.first;
  auto& receiver = slot.second;
  Channel<int> empty(4);
  Channel<int> full(1);
  // Fills the single place so that the send among the waits below has to park.
  ASSERT_TRUE(full.try_send(0));

  using Wait = std::function<asio::awaitable<void>()>;
  // One wait for each kind of shared state. The vector and everything it captures are declared
  // before the runtime, as the parked frames refer to them until the destructor has run.
  std::vector<Wait> waits = {
      [&]() -> asio::awaitable<void> { co_await notifier.wait(); },
      [&]() -> asio::awaitable<void> { co_await watcher.changed(); },
      [&]() -> asio::awaitable<void> { co_await receiver.receive(); },
      [&]() -> asio::awaitable<void> { co_await empty.receive(); },
      [&]() -> asio::awaitable<void> { co_await full.send(1); },
  };
  std::vector<std::shared_ptr<std::atomic<bool>>> destroyed;
  {
    Runtime rt(2);
    for (auto& wait : waits) {
      destroyed.push_back(std::make_shared<std::atomic<bool>>(false));
      // The probe is a by-value parameter, so it moves into the coroutine's frame and is destroyed
      // with it. The temporary left behind here is empty and sets nothing.
      rt.spawn([](FrameProbe, Wait& wait) -> asio::awaitable<void> { co_await wait(); }(
          FrameProbe(destroyed.back()), wait));
    }
    // Let every task park.
    std::this_thread::sleep_for(100ms);
    // A wait that returned or threw would have ended its frame by now, so a flag still false means
    // the task is parked.
    for (auto& flag : destroyed) EXPECT_FALSE(*flag);
  }
  for (std::size_t i = 0; i < destroyed.size(); ++i) EXPECT_TRUE(*destroyed[i]) << "wait " << i;
  // Nothing is delivered to the runtime that is gone.
  std::thread foreign([&] {
    // These five calls answer the five waits in turn; the try_receive makes the room the parked
    // send was after. A waiter still registered would be resumed on an executor that no longer
    // exists.
    notifier.notify();
    setter.set(true);
    sender.send(1);
    empty.try_send(1);
    full.try_receive();
  });
  foreign.join();
}

}  // namespace
}  // namespace brisvan::runtime

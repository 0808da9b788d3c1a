/*
 * Races an awaitable against a time limit with with_deadline and checks who wins and what is left
 * afterwards. If the operation ends first, its value or its own exception comes through; if the
 * limit passes first, DeadlineElapsed is thrown. A cancelled channel receive must not swallow an
 * item, and an optional callback runs on expiry only. Elapsed time is measured where a wrong
 * implementation would still give the right answer, only too late.
 */
#include "runtime/deadline.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "runtime/blocking.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

asio::awaitable<std::unique_ptr<int>> answer_after(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return std::make_unique<int>(42);
}

// With suspend_first the result comes after a trip through the executor; without it the coroutine
// ends before it has ever suspended, so the race can be decided as soon as it begins.
asio::awaitable<int> outcome(bool suspend_first, bool fail) {
  if (suspend_first) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (fail) throw Error("disk on fire");
  co_return 5;
}

TEST(WithDeadline, PassesResultAndEndsTimerAtOnce) {
  Runtime rt(2);
  auto started = Clock::now();
  auto value = rt.block_on(with_deadline(30s, answer_after(10ms)));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  // A timer left running would hold the task until it fired.
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST(WithDeadline, OperationEndsTheRaceWithItsOwnOutcome) {
  struct Case {
    bool suspend_first;
    bool fail;
  };
  Runtime rt(2);
  for (auto c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "suspend " << c.suspend_first << " fail " << c.fail);
    auto started = Clock::now();
    try {
      EXPECT_EQ(rt.block_on(with_deadline(30s, outcome(c.suspend_first, c.fail))), 5);
      // Reached only when a value came back, so a case that should have thrown is caught here.
      EXPECT_FALSE(c.fail);
    } catch (const DeadlineElapsed&) {
      ADD_FAILURE() << "deadline instead of the operation's outcome";
    } catch (const Error& e) {
      EXPECT_TRUE(c.fail);
      EXPECT_EQ(e.message(), "disk on fire");
    }
    EXPECT_LT(Clock::now() - started, 5s);
  }
}

TEST(WithDeadline, ExpiryCancelsTheLosingReceive) {
  Runtime rt(2);
  auto channel = make_channel<int>(4);
  auto started = Clock::now();
  try {
    rt.block_on(with_deadline(50ms, channel->receive()));
    FAIL() << "receive returned";
  } catch (const DeadlineElapsed& e) {
    EXPECT_STREQ(e.what(), "deadline has elapsed");
  }
  auto elapsed = Clock::now() - started;
  // The limit is 50 ms; the 5 ms of slack allows for coarse timers. The upper bound shows that the
  // receive didn't hold up the expiry.
  EXPECT_GE(elapsed, 45ms);
  EXPECT_LT(elapsed, 5s);
  // The cancelled receive is gone: it takes nothing that arrives later.
  ASSERT_TRUE(channel->try_send(7));
  EXPECT_EQ(rt.block_on(with_deadline(2s, channel->receive())), 7);
  ASSERT_TRUE(channel->try_send(8));
  EXPECT_EQ(channel->try_receive(), 8);
}

// Receives that race their deadline while another thread sends: an item taken by a
// receive that was being cancelled comes back instead of being dropped.
TEST(WithDeadline, ReceivesRacingTheirDeadlineLoseNoItem) {
  constexpr int COUNT = 3000;
  Runtime rt(4);
  // With room for all items the sender never depends on the receiver, so the join below returns
  // even if the loop gives up early.
  auto channel = make_channel<int>(COUNT);
  std::thread sender([&] {
    for (int i = 0; i < COUNT; ++i) {
      while (!channel->try_send(i)) std::this_thread::yield();
      // Pauses of about the length of the receive's deadline keep the channel running empty, so
      // arrivals and expiries fall close together.
      if (i % 8 == 0) std::this_thread::sleep_for(20us);
    }
  });
  int next = 0;
  int expired = 0;
  auto give_up = Clock::now() + 60s;
  while (next < COUNT && Clock::now() < give_up) {
    try {
      // next moves on only after a successful receive, so it is the item due. Had a cancelled
      // receive dropped item 5, the following one would return 6 while next is still 5.
      EXPECT_EQ(rt.block_on(with_deadline(20us, channel->receive())), next);
      ++next;
    } catch (const DeadlineElapsed&) {
      ++expired;
    }
  }
  sender.join();
  EXPECT_EQ(next, COUNT) << expired << " receives expired";
}

TEST(WithDeadline, ExpiryCallbackRunsBeforeTheOperationIsCancelled) {
  Runtime rt(2);
  // Stands in for an operation that only ends when its stream is closed: it ignores
  // cancellation and returns once the callback releases it.
  std::promise<void> release;
  // A shared future can be copied into the callable, which then owns its share of the state while
  // it waits on the pool.
  auto released = release.get_future().share();
  std::atomic<int> calls = 0;
  auto started = Clock::now();
  // The pool call ends early only when the callback sets the promise. If the callback ran after
  // the operation had been waited for, the full 10 s would pass and the 5 s bound below would
  // fail.
  EXPECT_THROW(rt.block_on(with_deadline(
                   50ms,
                   run_blocking(rt.blocking_pool(), [released] { return released.wait_for(10s) == std::future_status::ready; }),
                   [&] {
                     ++calls;
                     release.set_value();
                   })),
               DeadlineElapsed);
  EXPECT_EQ(calls, 1);
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST(WithDeadline, ExpiryCallbackNotCalledWhenOperationWins) {
  Runtime rt(2);
  int calls = 0;
  // The operation finishes without suspending, far inside its 5 s, so the callback must stay
  // unused.
  rt.block_on(with_deadline(
      5s, []() -> asio::awaitable<void> { co_return; }(), [&] { ++calls; }));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace brisvan::runtime

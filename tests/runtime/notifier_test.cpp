/*
 * Checks a notifier whose wake-ups are remembered: notify may come before wait, from another
 * thread or through a copy, and a later wait still returns. It holds one wake-up, not a count, and
 * a wait uses it up. The helper turns a wait with a time limit into true or false, so the tests
 * can also show that no wake-up is left. The last test plays ping-pong with a foreign thread to
 * find lost wake-ups.
 */
#include "runtime/notifier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "runtime/deadline.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::runtime {
namespace {

using namespace std::chrono_literals;

// Whether a wait on the notifier returns within the limit.
asio::awaitable<bool> wakes_within(WakeNotifier& notifier, std::chrono::milliseconds limit) {
  // A successful wait consumes the wake-up, so a second call right after it reports false unless
  // notify ran again.
  try {
    co_await with_deadline(limit, notifier.wait());
    co_return true;
  } catch (const DeadlineElapsed&) {
    co_return false;
  }
}

TEST(WakeNotifier, RemembersExactlyOneWakeUp) {
  Runtime rt(2);
  WakeNotifier notifier;
  notifier.notify();
  // Merged with the first, as nobody waited in between: the first wait below returns and the
  // second runs into its limit.
  notifier.notify();
  EXPECT_TRUE(rt.block_on(wakes_within(notifier, 2000ms)));
  EXPECT_FALSE(rt.block_on(wakes_within(notifier, 100ms)));
}

TEST(WakeNotifier, CopiesShareOneNotifier) {
  Runtime rt(1);
  WakeNotifier notifier;
  WakeNotifier share = notifier;
  share.notify();
  EXPECT_TRUE(rt.block_on(wakes_within(notifier, 2000ms)));
  // The wake-up sent through share was already taken through notifier, so the copy finds nothing
  // either.
  EXPECT_FALSE(rt.block_on(wakes_within(share, 50ms)));
}

TEST(WakeNotifier, ForeignThreadWakesWaiter) {
  Runtime rt(2);
  WakeNotifier notifier;
  std::thread foreign([&] {
    std::this_thread::sleep_for(50ms);
    notifier.notify();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(rt.block_on(wakes_within(notifier, 5000ms)));
  // Shows that the wait really blocked. The bound is below the 50 ms sleep because the foreign
  // thread may begin sleeping before started is read.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 40ms);
  foreign.join();
}

TEST(WakeNotifier, CancelledWaitLeavesNoWaiterBehind) {
  Runtime rt(2);
  WakeNotifier notifier;
  EXPECT_FALSE(rt.block_on(wakes_within(notifier, 30ms)));
  // A waiter left behind would swallow this wake-up.
  notifier.notify();
  EXPECT_TRUE(rt.block_on(wakes_within(notifier, 100ms)));
  EXPECT_FALSE(rt.block_on(wakes_within(notifier, 30ms)));
}

TEST(WakeNotifier, NoWakeUpLostAgainstForeignThread) {
  Runtime rt(4);
  WakeNotifier notifier;
  constexpr int rounds = 2000;
  // The foreign thread notifies once per round the waiter asks for. Not
  // std::counting_semaphore: libstdc++ 12 without futexes (mingw) loses its
  // wake-ups, which hung this test.
  std::mutex mutex;
  std::condition_variable asked_more;
  int asked = 0;
  bool gave_up = false;
  std::thread foreign([&] {
    for (int i = 0; i < rounds; ++i) {
      {
        std::unique_lock lock(mutex);
        // Round i may go ahead once asked is at least i + 1. The counter keeps a request made
        // while this thread was still busy, so none depends on being seen at the moment of its
        // notify_one.
        asked_more.wait(lock, [&] { return gave_up || asked > i; });
        // Woken by gave_up with no request open: leave, so that the join can return.
        if (asked <= i) return;
      }
      notifier.notify();
    }
  });
  auto tell = [&](bool give_up) {
    {
      std::lock_guard lock(mutex);
      if (give_up) gave_up = true;
      else ++asked;
    }
    asked_more.notify_one();
  };
  int woken = rt.block_on([&]() -> asio::awaitable<int> {
    int count = 0;
    for (int i = 0; i < rounds; ++i) {
      // Asking comes before waiting, so the notify can land on either side of the start of the
      // wait. The next request follows only after this wake-up was consumed; otherwise two could
      // merge into one and the count would fall short.
      tell(false);
      if (!co_await wakes_within(notifier, 5000ms)) break;
      ++count;
    }
    co_return count;
  }());
  // Needed when the loop broke off early, as the foreign thread would then wait for a round that
  // is never asked for. After a full run it changes nothing.
  tell(true);
  foreign.join();
  EXPECT_EQ(woken, rounds);
}

}  // namespace
}  // namespace brisvan::runtime

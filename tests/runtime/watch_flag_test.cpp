/*
 * Checks a boolean flag whose setters may live on any thread and whose watchers wait for changes
 * in coroutines. Each test makes a connected setter and watcher, runs its waits through watch(),
 * and compares the outcome. Short limits show that nothing arrives; long ones leave room for a
 * change or a close that must come. Together they pin down that each watcher sees a change once,
 * and that the flag closes when the last setter is gone, though not before an unseen change is
 * delivered.
 */
#include "runtime/watch_flag.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/deadline.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::runtime {
namespace {

using namespace std::chrono_literals;

enum class Outcome { Changed, Closed, TimedOut };

// Holds the watcher by reference, so the watcher must outlive the wait. An Error other than the
// deadline counts as Closed, with its message checked too.
asio::awaitable<Outcome> watch(FlagWatcher& watcher, std::chrono::milliseconds limit) {
  try {
    co_await with_deadline(limit, watcher.changed());
    co_return Outcome::Changed;
  } catch (const DeadlineElapsed&) {
    co_return Outcome::TimedOut;
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "channel closed");
    co_return Outcome::Closed;
  }
}

TEST(WatchFlag, ChangeSeenOnceThenWaits) {
  Runtime rt(2);
  auto flag = make_watch_flag(false);
  auto& setter = flag.first;
  auto& watcher = flag.second;
  EXPECT_FALSE(watcher.get());
  // The initial value is not a change.
  EXPECT_EQ(rt.block_on(watch(watcher, 50ms)), Outcome::TimedOut);
  setter.set(true);
  // Reading the value does not mark it as seen: the wait after it still reports the change.
  EXPECT_TRUE(watcher.get());
  EXPECT_EQ(rt.block_on(watch(watcher, 2000ms)), Outcome::Changed);
  EXPECT_EQ(rt.block_on(watch(watcher, 50ms)), Outcome::TimedOut);
  // Setting the value it already has is no change.
  setter.set(true);
  EXPECT_EQ(rt.block_on(watch(watcher, 50ms)), Outcome::TimedOut);
}

TEST(WatchFlag, EachWatcherCopyTracksWhatItSaw) {
  Runtime rt(2);
  auto flag = make_watch_flag(false);
  auto& setter = flag.first;
  auto& first = flag.second;
  // Copied before the set, so the change is unseen by both.
  FlagWatcher second = first;
  setter.set(true);
  EXPECT_EQ(rt.block_on(watch(first, 2000ms)), Outcome::Changed);
  EXPECT_EQ(rt.block_on(watch(second, 2000ms)), Outcome::Changed);
  EXPECT_EQ(rt.block_on(watch(first, 30ms)), Outcome::TimedOut);
}

TEST(WatchFlag, ForeignSetWakesWaiter) {
  Runtime rt(2);
  auto flag = make_watch_flag(false);
  auto& setter = flag.first;
  auto& watcher = flag.second;
  std::thread foreign([setter = std::move(setter)]() mutable {
    std::this_thread::sleep_for(50ms);
    setter.set(true);
    // Keeps the only setter alive a little longer, so that the set wakes the waiter and not the
    // close.
    std::this_thread::sleep_for(50ms);
  });
  EXPECT_EQ(rt.block_on(watch(watcher, 5000ms)), Outcome::Changed);
  EXPECT_TRUE(watcher.get());
  foreign.join();
}

TEST(WatchFlag, LastSetterDroppedWhileWaitingCloses) {
  Runtime rt(2);
  auto flag = make_watch_flag(false);
  auto& setter = flag.first;
  auto& watcher = flag.second;
  std::vector<std::thread> foreign;
  std::optional<FlagSetter> copies[3];
  // Once the original is moved out and destroyed below, these three copies alone keep the flag
  // open.
  for (auto& copy : copies) copy.emplace(setter);
  { auto gone = std::move(setter); }
  for (int i = 0; i < 3; ++i) {
    foreign.emplace_back([&copies, i] {
      // The copies go at about 30, 60 and 90 ms, and the wait may end as Closed only after the
      // last.
      std::this_thread::sleep_for(std::chrono::milliseconds(30 * (i + 1)));
      copies[i].reset();
    });
  }
  EXPECT_EQ(rt.block_on(watch(watcher, 5000ms)), Outcome::Closed);
  for (auto& t : foreign) t.join();
  EXPECT_FALSE(watcher.get());
}

TEST(WatchFlag, UnseenChangeOutlivesTheSetters) {
  Runtime rt(2);
  auto flag = make_watch_flag(false);
  auto& setter = flag.first;
  auto& watcher = flag.second;
  std::thread foreign([setter = std::move(setter)]() mutable {
    setter.set(true);
    { auto gone = std::move(setter); }
  });
  // Both the set and the drop are over before the first wait starts.
  foreign.join();
  EXPECT_EQ(rt.block_on(watch(watcher, 2000ms)), Outcome::Changed);
  EXPECT_EQ(rt.block_on(watch(watcher, 2000ms)), Outcome::Closed);
}

TEST(WatchFlag, CancelledWaitDoesNotSwallowTheChange) {
  Runtime rt(2);
  auto flag = make_watch_flag(false);
  auto& setter = flag.first;
  auto& watcher = flag.second;
  EXPECT_EQ(rt.block_on(watch(watcher, 20ms)), Outcome::TimedOut);
  setter.set(true);
  EXPECT_EQ(rt.block_on(watch(watcher, 100ms)), Outcome::Changed);
}

TEST(WatchFlag, ConcurrentSettersFromForeignThreads) {
  Runtime rt(4);
  auto flag = make_watch_flag(false);
  auto& setter = flag.first;
  auto& watcher = flag.second;
  std::vector<std::thread> foreign;
  for (int i = 0; i < 8; ++i) {
    foreign.emplace_back([copy = setter, i]() mutable {
      // Even threads begin with true and odd ones with false. Since each ends with true, the final
      // value is true however the threads interleave.
      for (int n = 0; n < 500; ++n) copy.set((n + i) % 2 == 0);
      copy.set(true);
    });
  }
  { auto gone = std::move(setter); }
  int changes = rt.block_on([&]() -> asio::awaitable<int> {
    int count = 0;
    for (;;) {
      auto outcome = co_await watch(watcher, 10000ms);
      if (outcome != Outcome::Changed) {
        EXPECT_EQ(outcome, Outcome::Closed);
        co_return count;
      }
      ++count;
    }
  }());
  for (auto& t : foreign) t.join();
  // The exact count depends on timing, so only the minimum is checked.
  EXPECT_GE(changes, 1);
  EXPECT_TRUE(watcher.get());
}

}  // namespace
}  // namespace brisvan::runtime

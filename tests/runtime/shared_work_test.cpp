/*
 * Checks that share_work runs one callable on the calling thread and, where the pool has threads
 * free, on pool threads as well, and that it comes back only after the helpers that started are
 * done. The callables run on several threads at once, so what they share is atomic or under a
 * mutex. Items records which thread did what, while BusyPool and stop() give pools that cannot
 * help. The last test follows current_pool() through block_on and run_blocking.
 */
#include "runtime/shared_work.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "support/busy_pool.hpp"

namespace brisvan::runtime {
namespace {

using test::BusyPool;

using namespace std::chrono_literals;

// Items claimed from a shared counter, with the threads that did them.
struct Items {
  // Atomics can be neither copied nor moved, so the vector gets its full size here and must not
  // grow later.
  explicit Items(int count) : done(static_cast<std::size_t>(count)) {}
  void work() {
    for (;;) {
      // The increment hands each index to one thread only. Each call also takes one index past the
      // end before it returns: with 50 items and two threads, next ends at 52.
      const int i = next++;
      if (i >= static_cast<int>(done.size())) return;
      done[static_cast<std::size_t>(i)]++;
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
  }
  bool each_once() const {
    for (const auto& d : done) {
      if (d.load() != 1) return false;
    }
    return true;
  }
  std::atomic<int> next{0};
  std::vector<std::atomic<int>> done;
  std::mutex mutex;
  std::set<std::thread::id> threads;
};

TEST(ShareWork, WithoutPoolOrHelpersTheCallerDoesEverything) {
  asio::thread_pool pool(2);
  // First no pool but 3 helpers wanted, then a pool but 0 helpers: either one alone must keep the
  // work on the caller.
  for (auto* p : {static_cast<asio::thread_pool*>(nullptr), &pool}) {
    Items items(50);
    share_work(p, p ? 0 : 3, [&] { items.work(); });
    EXPECT_TRUE(items.each_once());
    EXPECT_EQ(items.threads, std::set{std::this_thread::get_id()});
  }
}

TEST(ShareWork, FreePoolThreadsHelp) {
  asio::thread_pool pool(4);
  std::promise<void> helped;
  auto helped_seen = helped.get_future();
  std::atomic<bool> told{false};
  const auto caller = std::this_thread::get_id();
  share_work(&pool, 3, [&] {
    // The exchange lets only the first helper in, since a second set_value would throw.
    if (std::this_thread::get_id() == caller) {
      // The caller stays in until a helper has taken part.
      EXPECT_EQ(helped_seen.wait_for(10s), std::future_status::ready);
    } else if (!told.exchange(true)) {
      // Work it shares out in turn goes to the same pool.
      EXPECT_EQ(current_pool(), &pool);
      helped.set_value();
    }
  });
  EXPECT_TRUE(told.load());
}

TEST(ShareWork, ABusyPoolLeavesTheWorkToTheCallerAndItsHelpersDoNothingLater) {
  asio::thread_pool pool(2);
  // Declared after the pool so that it is destroyed first: the pool's destructor joins its
  // threads, which would hang while they are still held.
  BusyPool busy(pool, 2);
  Items items(200);
  std::atomic<int> calls{0};
  share_work(&pool, 2, [&] {
    ++calls;
    items.work();
  });
  EXPECT_TRUE(items.each_once());
  EXPECT_EQ(items.threads, std::set{std::this_thread::get_id()});
  busy.release();
  // After the join, whatever share_work had posted has run, so a count still at 1 proves that a
  // late helper does not call the callable.
  pool.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST(ShareWork, AStoppedPoolStillFinishes) {
  asio::thread_pool pool(2);
  pool.stop();
  Items items(20);
  share_work(&pool, 2, [&] { items.work(); });
  EXPECT_TRUE(items.each_once());
}

TEST(ShareWork, ErrorsReachTheCallerAfterEveryStartedHelperReturned) {
  asio::thread_pool pool(3);
  const auto caller = std::this_thread::get_id();
  // A helper's error, once the caller's share is done.
  std::promise<void> thrown;
  auto thrown_seen = thrown.get_future();
  std::atomic<int> helpers_in{0};
  try {
    share_work(&pool, 2, [&] {
      if (std::this_thread::get_id() == caller) {
        // Waiting for the throw makes sure that a helper took part, so the error can only be the
        // helper's.
        EXPECT_EQ(thrown_seen.wait_for(10s), std::future_status::ready);
        return;
      }
      // Of two helpers the first gets 0 and goes on to throw; the second gets 1 and leaves.
      if (helpers_in++ > 0) return;
      thrown.set_value();
      throw Error("read failed");
    });
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "read failed");
  }

  // The caller's own error wins, and a helper still at work is waited for.
  std::promise<void> started;
  auto started_seen = started.get_future();
  std::atomic<bool> started_once{false};
  std::atomic<bool> finished{false};
  try {
    share_work(&pool, 1, [&] {
      if (std::this_thread::get_id() == caller) {
        started_seen.wait();
        throw Error("caller failed");
      }
      if (started_once.exchange(true)) return;
      started.set_value();
      // Keeps the helper inside while the caller throws. finished is true below only if share_work
      // waited for it.
      std::this_thread::sleep_for(50ms);
      finished = true;
      throw Error("helper failed");
    });
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "caller failed");
    EXPECT_TRUE(finished.load());
  }
}

TEST(CurrentPool, IsThePoolThatRunsTheBlockingCall) {
  EXPECT_EQ(current_pool(), nullptr);
  Runtime rt(1, 2);
  asio::thread_pool other(1);
  // The captures live in a temporary closure, which lasts until the end of this statement and so
  // outlives the coroutine that block_on runs.
  auto seen = rt.block_on([&]() -> asio::awaitable<std::vector<asio::thread_pool*>> {
    std::vector<asio::thread_pool*> out{current_pool()};
    out.push_back(co_await run_blocking([] { return current_pool(); }));
    out.push_back(co_await run_blocking(other, [] { return current_pool(); }));
    co_return out;
  }());
  EXPECT_EQ(seen, (std::vector<asio::thread_pool*>{&rt.blocking_pool(), &rt.blocking_pool(), &other}));
  // Pool threads outside a blocking call serve nothing.
  std::promise<asio::thread_pool*> plain;
  asio::post(other, [&] { plain.set_value(current_pool()); });
  EXPECT_EQ(plain.get_future().get(), nullptr);
}

}  // namespace
}  // namespace brisvan::runtime

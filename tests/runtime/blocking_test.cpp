/*
 * Checks that run_blocking moves a callable to a pool thread while the awaiting coroutine is
 * suspended, then resumes that coroutine on its own strand with the result or the exception. Most
 * of it runs inside a Runtime through block_on, where the pool is implied. The last test passes a
 * pool explicitly and drives the coroutine with a bare io_context.
 */
#include "runtime/blocking.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <memory>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::runtime {
namespace {

// False has two meanings here: the executor holds no strand of this type, or the strand isn't
// running on this thread. The test below therefore first expects true inside the coroutine, which
// gives the later false its meaning.
bool on_own_strand(const asio::any_io_executor& executor) {
  auto* strand = executor.target<asio::strand<asio::any_io_executor>>();
  return strand && strand->running_in_this_thread();
}

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheCallersStrand) {
  Runtime rt(4);
  rt.block_on([]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    EXPECT_TRUE(on_own_strand(executor));
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 20; ++i) {
      // Capturing by reference works because the coroutine's frame, which holds executor, stays
      // suspended until the callable has finished.
      auto seen = co_await run_blocking([&] {
        // Not a worker and not the caller's strand.
        EXPECT_EQ(Runtime::current(), nullptr);
        EXPECT_FALSE(on_own_strand(executor));
        return std::this_thread::get_id();
      });
      EXPECT_NE(seen, caller);
      EXPECT_TRUE(on_own_strand(executor));
    }
  }());
}

TEST(RunBlocking, PassesResultsAndErrors) {
  Runtime rt(2);
  auto value = rt.block_on([]() -> asio::awaitable<std::unique_ptr<std::string>> {
    // The move-only result shows that the value is moved all the way out to block_on, with no copy
    // needed.
    co_return co_await run_blocking([] { return std::make_unique<std::string>("done"); });
  }());
  EXPECT_EQ(*value, "done");

  int side_effect = 0;
  rt.block_on([](int& out) -> asio::awaitable<void> { co_await run_blocking([&] { out = 3; }); }(side_effect));
  EXPECT_EQ(side_effect, 3);

  try {
    rt.block_on([]() -> asio::awaitable<void> {
      co_await run_blocking([] { throw Error("No space left"); });
    }());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "No space left");
  }
}

TEST(RunBlocking, GivenPoolServesCoroutinesOutsideARuntime) {
  asio::io_context io;
  asio::thread_pool pool(1);
  std::string result;
  asio::co_spawn(asio::make_strand(io), [&]() -> asio::awaitable<void> {
    result = co_await run_blocking(pool, [] { return std::string("pooled"); });
  }, asio::detached);
  // run() returns once the io_context has no work left. The result is there afterwards only if the
  // coroutine counts as outstanding work while its callable is on the pool.
  io.run();
  EXPECT_EQ(result, "pooled");
  // The form without a pool needs a runtime around it. It throws in the call itself, as the
  // returned awaitable is never awaited here.
  EXPECT_THROW((void)run_blocking([] { return 1; }), Error);
}

}  // namespace
}  // namespace brisvan::runtime

#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/error.hpp"

namespace brisvan::runtime {

namespace asio = boost::asio;

// Raised when a time limit passes first; callers with their own text catch it.
class DeadlineElapsed : public Error {
 public:
  DeadlineElapsed() : Error("deadline has elapsed", nullptr) {}
};

namespace detail {

inline asio::awaitable<void> expire_after(std::chrono::steady_clock::duration limit,
                                          std::function<void()> on_expiry) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await timer.async_wait(asio::use_awaitable);
  // Runs before the operation is cancelled, for operations that only stop when
  // their stream is closed.
  if (on_expiry) on_expiry();
}

// The group hands back results by value, so they are held in an optional.
template <class T>
asio::awaitable<std::optional<T>> hold_result(asio::awaitable<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}

}  // namespace detail

// Runs `op` against a timer. Whichever ends first, success or error, cancels the
// other and waits for it. When the timer wins, `on_expiry` runs first, then the
// operation is cancelled and DeadlineElapsed thrown; otherwise op's result or
// error comes back. A value that op produced while it was being cancelled is
// returned rather than dropped (a received item would be lost otherwise), unless
// on_expiry already tore down what the value refers to.
//
// Not the awaitable `||` operator: that one lets a failing operation wait for the
// timer.
template <class T>
asio::awaitable<T> with_deadline(std::chrono::steady_clock::duration limit, asio::awaitable<T> op,
                                 std::function<void()> on_expiry) {
  namespace ex = asio::experimental;
  auto executor = co_await asio::this_coro::executor;
  const bool tears_down = static_cast<bool>(on_expiry);
  auto timer = asio::co_spawn(executor, detail::expire_after(limit, std::move(on_expiry)), asio::deferred);
  if constexpr (std::is_void_v<T>) {
    auto [order, op_error, timer_error] =
        co_await ex::make_parallel_group(asio::co_spawn(executor, std::move(op), asio::deferred),
                                         std::move(timer))
            .async_wait(ex::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
      if (op_error) std::rethrow_exception(op_error);
      co_return;
    }
    if (timer_error) std::rethrow_exception(timer_error);
    throw DeadlineElapsed();
  } else {
    auto [order, op_error, result, timer_error] =
        co_await ex::make_parallel_group(
            asio::co_spawn(executor, detail::hold_result(std::move(op)), asio::deferred), std::move(timer))
            .async_wait(ex::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
      if (op_error) std::rethrow_exception(op_error);
      co_return std::move(*result);
    }
    if (timer_error) std::rethrow_exception(timer_error);
    if (!op_error && result && !tears_down) co_return std::move(*result);
    throw DeadlineElapsed();
  }
}

template <class T>
asio::awaitable<T> with_deadline(std::chrono::steady_clock::duration limit, asio::awaitable<T> op) {
  return with_deadline(limit, std::move(op), std::function<void()>{});
}

}  // namespace brisvan::runtime

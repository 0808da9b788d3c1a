#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace brisvan::runtime {

namespace asio = boost::asio;

namespace detail {
// The blocking pool of the Runtime whose worker runs the caller; throws when there is none.
asio::thread_pool& current_blocking_pool();
// Sets the pool that the calling thread serves (see current_pool) and returns the one before.
asio::thread_pool* exchange_serving_pool(asio::thread_pool* pool) noexcept;

// Marks the calling thread as serving pool while it runs one function.
class ServingPool {
 public:
  explicit ServingPool(asio::thread_pool& pool) noexcept : before_(exchange_serving_pool(&pool)) {}
  ServingPool(const ServingPool&) = delete;
  ServingPool& operator=(const ServingPool&) = delete;
  ~ServingPool() { exchange_serving_pool(before_); }

 private:
  asio::thread_pool* before_;
};
}  // namespace detail

// Runs fn on the blocking pool and resumes on the caller's executor (its strand),
// rethrowing what fn threw. fn is never interrupted: a cancelled caller still waits
// for it, so fn may safely refer to the caller's locals.
template <class F>
auto run_blocking(asio::thread_pool& pool, F fn) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
  std::optional<Stored> result;
  std::exception_ptr error;
  // Not co_spawn onto the pool: in Boost 1.81 a co_spawned task that is cancelled
  // while it runs without suspending ends the process.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        auto back = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [&, handler = std::move(handler), back = std::move(back)]() mutable {
          try {
            detail::ServingPool serving(pool);
            if constexpr (std::is_void_v<R>) {
              fn();
              result.emplace(true);
            } else {
              result.emplace(fn());
            }
          } catch (...) {
            error = std::current_exception();
          }
          asio::post(back.get_executor(), std::move(handler));
        });
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

template <class F>
auto run_blocking(F fn) -> asio::awaitable<std::invoke_result_t<F>> {
  return run_blocking(detail::current_blocking_pool(), std::move(fn));
}

}  // namespace brisvan::runtime

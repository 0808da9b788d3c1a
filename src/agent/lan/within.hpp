#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include "agent/lan/lan_limits.hpp"
#include "runtime/deadline.hpp"

namespace brisvan::lan {

namespace detail {

template <class T>
boost::asio::awaitable<std::optional<T>> catching(boost::asio::awaitable<T> op, std::exception_ptr& failure) {
  try {
    co_return co_await std::move(op);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return std::nullopt;
}

inline boost::asio::awaitable<void> catching(boost::asio::awaitable<void> op, std::exception_ptr& failure) {
  try {
    co_await std::move(op);
  } catch (...) {
    failure = std::current_exception();
  }
}

}  // namespace detail

// runtime::with_deadline that ends as soon as `op` fails, with op's own error: a
// failed operation must not sit out the rest of the limit as the timer's race loser.
template <class T>
boost::asio::awaitable<T> within(std::chrono::steady_clock::duration limit, boost::asio::awaitable<T> op,
                                 std::function<void()> on_expiry) {
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    co_await runtime::with_deadline(limit, detail::catching(std::move(op), failure), std::move(on_expiry));
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> value =
        co_await runtime::with_deadline(limit, detail::catching(std::move(op), failure), std::move(on_expiry));
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
  }
}

}  // namespace brisvan::lan

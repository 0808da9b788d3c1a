#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "agent/lan/tls_socket.hpp"
#include "runtime/deadline.hpp"

namespace brisvan::lan {

// The time limit of each packet operation. It does what runtime::with_deadline
// does (close the socket, raise DeadlineElapsed) with one reusable timer and a
// plain handler, because racing two spawned coroutines, with an exception for the
// losing timer, costs a measurable share of bulk throughput at one packet per
// 256 KiB. The stream's operations run on one strand at a time, so the handler,
// bound to the operation's executor, never runs beside it.
class OpTimer {
 public:
  template <class T>
  boost::asio::awaitable<T> run(std::chrono::steady_clock::duration limit, boost::asio::awaitable<T> op,
                                TlsSocket& tls) {
    auto executor = co_await boost::asio::this_coro::executor;
    if (!state_) state_ = std::make_shared<State>(tls.socket().get_executor());
    std::shared_ptr<State> state = state_;
    std::uint64_t generation = ++state->generation;
    state->expired = false;
    state->timer.expires_after(limit);
    state->timer.async_wait(boost::asio::bind_executor(
        executor, [state, generation, socket = &tls](const boost::system::error_code& ec) {
          // A handler that lost the race to the operation's end finds a newer generation.
          if (ec || state->generation != generation) return;
          state->expired = true;
          socket->close();
        }));
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    try {
      if constexpr (std::is_void_v<T>) co_await std::move(op);
      else value.emplace(co_await std::move(op));
    } catch (...) {
      failure = std::current_exception();
    }
    ++state->generation;
    state->timer.cancel();
    if (state->expired) throw runtime::DeadlineElapsed();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) co_return std::move(*value);
  }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor executor) : timer(std::move(executor)) {}
    boost::asio::steady_timer timer;
    std::uint64_t generation = 0;
    bool expired = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace brisvan::lan

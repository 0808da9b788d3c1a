#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "runtime/detail/wait_core.hpp"

namespace brisvan::runtime {

namespace asio = boost::asio;

// Bounded first-in-first-out queue, safe from any thread. Items queued before
// close() are still delivered; only then do receives fail with "channel closed".
//
// Not built on Asio's concurrent_channel: in Boost 1.81 its close() discards the
// buffer and leaves blocked senders hanging, and a cancelled receive leaves a
// buffered channel unable to buffer again. Every wait here ends at once on
// cancellation and leaves nothing behind.
template <class T>
class Channel {
 public:
  // A capacity of 0 counts as 1: there is no hand-to-hand mode.
  explicit Channel(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
  // For callers that hold an executor at hand; the channel needs none.
  Channel(const asio::any_io_executor&, std::size_t capacity) : Channel(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  std::size_t capacity() const { return state_->capacity; }

  // False when full or closed.
  bool try_send(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed || state_->items.size() >= state_->capacity) return false;
    state_->push(std::move(value));
    return true;
  }

  // Waits for room; throws Error("channel closed") once closed.
  asio::awaitable<void> send(T value) {
    auto state = state_;
    auto ec = co_await detail::wait_until(state, [&]() -> std::optional<boost::system::error_code> {
      if (state->closed) return asio::error::broken_pipe;
      if (state->items.size() >= state->capacity) return std::nullopt;
      state->push(std::move(value));
      return boost::system::error_code{};
    });
    if (ec == asio::error::broken_pipe) throw Error("channel closed");
    if (ec) throw boost::system::system_error(ec);
  }

  // The next item; throws Error("channel closed") once closed and empty.
  asio::awaitable<T> receive() {
    auto state = state_;
    std::optional<T> item;
    auto ec = co_await detail::wait_until(state, [&]() -> std::optional<boost::system::error_code> {
      if ((item = state->pop())) return boost::system::error_code{};
      if (state->closed) return asio::error::broken_pipe;
      return std::nullopt;
    });
    if (ec == asio::error::broken_pipe) throw Error("channel closed");
    if (ec) throw boost::system::system_error(ec);
    co_return std::move(*item);
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    return state_->pop();
  }

  // Later sends fail; queued items stay receivable. Safe to repeat.
  void close() {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    state_->wake_all();
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

 private:
  // Senders and receivers park on the same core; a change wakes all of them and
  // each re-checks its own condition (only one side waits at a time).
  struct State : detail::WaitCore {
    explicit State(std::size_t capacity) : capacity(capacity ? capacity : 1) {}

    void push(T value) {
      items.push_back(std::move(value));
      wake_all();
    }
    std::optional<T> pop() {
      if (items.empty()) return std::nullopt;
      std::optional<T> value(std::move(items.front()));
      items.pop_front();
      wake_all();
      return value;
    }

    const std::size_t capacity;
    bool closed = false;
    std::deque<T> items;
  };

  std::shared_ptr<State> state_;
};

template <class T>
std::shared_ptr<Channel<T>> make_channel(std::size_t capacity) {
  return std::make_shared<Channel<T>>(capacity);
}

template <class T>
std::shared_ptr<Channel<T>> make_channel(const asio::any_io_executor&, std::size_t capacity) {
  return std::make_shared<Channel<T>>(capacity);
}

}  // namespace brisvan::runtime

#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "runtime/detail/wait_core.hpp"

namespace brisvan::runtime {

namespace asio = boost::asio;

namespace detail {
template <class T>
struct OneshotState : WaitCore {
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class OneshotReceiver;

// The sending end of a slot for one value.
template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // False when the receiver is gone (the value is dropped). A sender sends once:
  // later calls return false.
  bool send(T value) {
    if (!state_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_alive) {
        state_->value.emplace(std::move(value));
        delivered = true;
      }
      state_->sender_alive = false;
      state_->wake_all();
    }
    state_.reset();
    return delivered;
  }

  // Whether the receiver is gone, so that a send would be in vain.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      state_->wake_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

// The receiving end. Dropping it makes later sends fail.
template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  // The sent value, once; throws Error("channel closed") when the sender went away
  // without sending (or the value was already taken).
  asio::awaitable<T> receive() {
    if (!state_) throw Error("channel closed");
    auto state = state_;
    std::optional<T> taken;
    auto ec = co_await detail::wait_until(state, [&]() -> std::optional<boost::system::error_code> {
      if (state->value) {
        taken.emplace(std::move(*state->value));
        state->value.reset();
        return boost::system::error_code{};
      }
      if (!state->sender_alive) return boost::system::error_code{};
      return std::nullopt;
    });
    if (ec) throw boost::system::system_error(ec);
    if (!taken) throw Error("channel closed");
    co_return std::move(*taken);
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->value.reset();
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace brisvan::runtime

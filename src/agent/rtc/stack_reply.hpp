#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/oneshot.hpp"

namespace brisvan::rtc::detail {

// Carries one result from a stack thread back to the awaiting task: the runtime's
// one-shot slot, shared by the copies that the stack's observers hold.
template <class T>
class StackReply {
 public:
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
  };

  StackReply() : shared_(std::make_shared<Shared>(runtime::make_oneshot<Outcome>())) {}

  // Callable from any thread; the first result counts.
  void set_value(T value) const { send(Outcome{std::move(value), nullptr}); }
  void set_error(std::exception_ptr error) const { send(Outcome{std::nullopt, error}); }

  boost::asio::awaitable<T> get() const {
    Outcome out = co_await shared_->receiver.receive();
    if (out.error) std::rethrow_exception(out.error);
    co_return std::move(*out.value);
  }

 private:
  struct Shared {
    explicit Shared(std::pair<runtime::OneshotSender<Outcome>, runtime::OneshotReceiver<Outcome>> ends)
        : sender(std::move(ends.first)), receiver(std::move(ends.second)) {}
    std::mutex mutex;  // the sender is not meant for several threads at once
    std::optional<runtime::OneshotSender<Outcome>> sender;
    runtime::OneshotReceiver<Outcome> receiver;
  };

  void send(Outcome outcome) const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->sender) shared_->sender->send(std::move(outcome));
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace brisvan::rtc::detail

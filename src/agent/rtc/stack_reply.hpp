#pragma once

#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brisvan::rtc::detail {

// Carries one result from a stack thread back to the awaiting task.
template <class T>
class StackReply {
 public:
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
  };
  using Chan = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

  explicit StackReply(const boost::asio::any_io_executor& ex) : chan_(std::make_shared<Chan>(ex, 1)) {}

  // Callable from any thread, once.
  void set_value(T value) const { chan_->try_send(boost::system::error_code{}, Outcome{std::move(value), nullptr}); }
  void set_error(std::exception_ptr error) const { chan_->try_send(boost::system::error_code{}, Outcome{std::nullopt, error}); }

  boost::asio::awaitable<T> get() const {
    Outcome out = co_await chan_->async_receive(boost::asio::use_awaitable);
    if (out.error) std::rethrow_exception(out.error);
    co_return std::move(*out.value);
  }

 private:
  std::shared_ptr<Chan> chan_;
};

}  // namespace brisvan::rtc::detail

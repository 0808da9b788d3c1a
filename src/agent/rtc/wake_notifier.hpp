#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brisvan::rtc {

// Wakes one waiting task; a wake-up that finds nobody waiting is remembered, one
// at most. notify() may be called from any thread. A one-slot channel gives
// exactly that: a full slot is the remembered wake-up.
class WakeNotifier {
 public:
  WakeNotifier() : chan_(boost::asio::system_executor(), 1) {}

  void notify() { chan_.try_send(boost::system::error_code{}); }

  // Reacts to cancellation at once and then leaves no waiter behind.
  boost::asio::awaitable<void> wait() { co_await chan_.async_receive(boost::asio::use_awaitable); }

 private:
  boost::asio::experimental::concurrent_channel<boost::asio::any_io_executor, void(boost::system::error_code)> chan_;
};

}  // namespace brisvan::rtc

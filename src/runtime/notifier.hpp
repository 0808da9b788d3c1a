#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace brisvan::runtime {

namespace asio = boost::asio;

namespace detail {
class WaitCore;
}

// Wakes one waiting task. A wake-up that finds nobody waiting is remembered, but
// only one: the next wait returns at once, the one after that waits. Copies share
// one notifier; notify() may be called from any thread.
class WakeNotifier {
 public:
  WakeNotifier();

  void notify();
  // Fails with operation_aborted when cancelled; a cancelled wait leaves no trace.
  asio::awaitable<void> wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brisvan::runtime

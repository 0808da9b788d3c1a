/*
 * Builds a one-permit wake-up on WaitCore: notify() sets a flag and wakes one waiter, and the
 * check in wait() consumes it under the same mutex.
 */
#include "runtime/notifier.hpp"

#include <boost/system/system_error.hpp>

#include "runtime/detail/wait_core.hpp"

namespace brisvan::runtime {

struct WakeNotifier::State : detail::WaitCore {
  bool permit = false;
};

WakeNotifier::WakeNotifier() : state_(std::make_shared<State>()) {}

void WakeNotifier::notify() {
  std::lock_guard lock(state_->mutex);
  // A flag, not a count: two calls before a wait leave one permit.
  state_->permit = true;
  state_->wake_one();
}

asio::awaitable<void> WakeNotifier::wait() {
  auto state = state_;
  auto ec = co_await detail::wait_until(state, [&state]() -> std::optional<boost::system::error_code> {
    if (!state->permit) return std::nullopt;
    state->permit = false;
    return boost::system::error_code{};
  });
  if (ec) throw boost::system::system_error(ec);
}

}  // namespace brisvan::runtime

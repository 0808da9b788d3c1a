/*
 * Shares one boolean between setters and watchers through a reference-counted state. A real change
 * raises a version number and wakes the waiters; a watcher compares that number with the one it
 * last saw, so a change made while nobody waited is not lost. The state also counts its setters,
 * which lets changed() fail once no further change can come.
 */
#include "runtime/watch_flag.hpp"

#include <boost/system/system_error.hpp>

#include "base/error.hpp"
#include "runtime/detail/wait_core.hpp"

namespace brisvan::runtime {

namespace detail {
struct FlagState : WaitCore {
  bool value = false;
  std::uint64_t version = 0;
  // Starts at 1 for the setter that make_watch_flag returns; copies add one, moves leave it alone.
  std::size_t setters = 1;
};
}  // namespace detail

std::pair<FlagSetter, FlagWatcher> make_watch_flag(bool initial) {
  auto state = std::make_shared<detail::FlagState>();
  state->value = initial;
  return {FlagSetter(state), FlagWatcher(state)};
}

FlagSetter::FlagSetter(std::shared_ptr<detail::FlagState> state) : state_(std::move(state)) {}

FlagSetter::FlagSetter(const FlagSetter& other) : state_(other.state_) {
  if (state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->setters;
  }
}

FlagSetter& FlagSetter::operator=(const FlagSetter& other) {
  if (this != &other) *this = FlagSetter(other);
  return *this;
}

FlagSetter& FlagSetter::operator=(FlagSetter&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

FlagSetter::~FlagSetter() { release(); }

void FlagSetter::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (--state_->setters == 0) state_->wake_all();
  }
  // Only after the lock is gone: this may be the last reference, which would destroy the mutex
  // while held.
  state_.reset();
}

void FlagSetter::set(bool value) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->value == value) return;
  state_->value = value;
  ++state_->version;
  state_->wake_all();
}

FlagWatcher::FlagWatcher(std::shared_ptr<detail::FlagState> state)
    : state_(std::move(state)), seen_version_(state_->version) {}

bool FlagWatcher::get() const {
  std::lock_guard lock(state_->mutex);
  return state_->value;
}

asio::awaitable<void> FlagWatcher::changed() {
  auto state = state_;
  bool closed = false;
  auto ec = co_await detail::wait_until(state, [&]() -> std::optional<boost::system::error_code> {
    // Checked before the setters, so a last change is still delivered after the final setter has
    // gone. Setting true and then false takes version 0 to 2, a change even though the value is
    // back.
    if (state->version != seen_version_) {
      seen_version_ = state->version;
      return boost::system::error_code{};
    }
    if (state->setters == 0) {
      closed = true;
      return boost::system::error_code{};
    }
    return std::nullopt;
  });
  if (ec) throw boost::system::system_error(ec);
  if (closed) throw Error("channel closed");
}

}  // namespace brisvan::runtime

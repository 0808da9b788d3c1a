#include "runtime/detail/wait_core.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace brisvan::runtime::detail {

void WaitCore::wake_one() {
  if (parked_.empty()) return;
  auto entry = std::move(parked_.front());
  parked_.pop_front();
  entry->woken = true;
  complete(entry, {});
}

void WaitCore::wake_all() {
  while (!parked_.empty()) wake_one();
}

void WaitCore::complete(const std::shared_ptr<Entry>& entry, boost::system::error_code ec) {
  // The slot belongs to the waiter's executor: it is cleared there, never here,
  // because this may be a foreign thread.
  asio::post(entry->executor, [entry, ec]() mutable {
    entry->slot.clear();
    auto handler = std::move(entry->handler);
    std::move(handler)(ec);
  });
}

void WaitCore::CancelWait::operator()(asio::cancellation_type_t) const {
  auto c = core.lock();
  auto e = entry.lock();
  if (!c || !e) return;
  std::lock_guard lock(c->mutex);
  auto it = std::find(c->parked_.begin(), c->parked_.end(), e);
  if (it != c->parked_.end()) {
    c->parked_.erase(it);
    c->complete(e, asio::error::operation_aborted);
  } else if (e->woken) {
    // Woken but not yet resumed: the waiter gives up, so pass the wake-up on.
    e->woken = false;
    c->wake_one();
  }
}

}  // namespace brisvan::runtime::detail

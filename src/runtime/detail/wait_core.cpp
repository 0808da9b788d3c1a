#include "runtime/detail/wait_core.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <vector>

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

void WaitCore::watch_context(asio::execution_context& context) {
  asio::use_service<ParkedWaits>(context).add(shared_from_this());
}

std::list<std::shared_ptr<WaitCore::Entry>> WaitCore::release_context(asio::execution_context* context) {
  std::list<std::shared_ptr<Entry>> released;
  std::lock_guard lock(mutex);
  for (auto it = parked_.begin(); it != parked_.end();) {
    auto next = std::next(it);
    if ((*it)->context == context) released.splice(released.end(), parked_, it);
    it = next;
  }
  return released;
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

asio::execution_context::id ParkedWaits::id;

void ParkedWaits::add(const std::shared_ptr<WaitCore>& core) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = cores_.try_emplace(core.get(), core);
  // An address can come back for a new core once the old one is gone.
  if (!inserted && it->second.expired()) it->second = core;
  if (cores_.size() >= prune_at_) {
    std::erase_if(cores_, [](const auto& item) { return item.second.expired(); });
    prune_at_ = std::max<std::size_t>(64, 2 * cores_.size());
  }
}

void ParkedWaits::shutdown() {
  std::vector<std::shared_ptr<WaitCore>> cores;
  {
    std::lock_guard lock(mutex_);
    for (auto& [raw, weak] : cores_) {
      if (auto core = weak.lock()) cores.push_back(std::move(core));
    }
    cores_.clear();
  }
  auto* context = &this->context();
  for (auto& core : cores) {
    // Destroyed outside the core's lock: a frame's destructors may use the core.
    auto released = core->release_context(context);
    released.clear();
  }
}

}  // namespace brisvan::runtime::detail

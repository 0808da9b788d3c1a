/*
 * Guards a bounded deque with one mutex. A pushing thread sleeps on a condition variable until
 * there is room, while the reader polls try_pop and is woken through the notifier. Both sides are
 * notified after the mutex is released.
 */
#include "agent/rtc/incoming_queue.hpp"

namespace brisvan::rtc {

IncomingQueue::IncomingQueue(std::size_t capacity, std::shared_ptr<runtime::WakeNotifier> receiver_wake)
    : capacity_(capacity), receiver_wake_(std::move(receiver_wake)) {}

bool IncomingQueue::push(Bytes message, std::stop_token stop) {
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, stop, [&] { return receiver_gone_ || items_.size() < capacity_; });
    // The wait also returns on a stop request, and a requested stop drops the message even if
    // there is room.
    if (receiver_gone_ || stop.stop_requested()) return false;
    items_.push_back(std::move(message));
  }
  receiver_wake_->notify();
  return true;
}

std::optional<Bytes> IncomingQueue::try_pop() {
  std::optional<Bytes> out;
  {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    out = std::move(items_.front());
    items_.pop_front();
  }
  // One pop frees one place, so one blocked push is enough to wake.
  room_.notify_one();
  return out;
}

bool IncomingQueue::ended() const {
  std::lock_guard lock(mutex_);
  return senders_ == 0 && items_.empty();
}

std::size_t IncomingQueue::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void IncomingQueue::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void IncomingQueue::release_sender() {
  {
    std::lock_guard lock(mutex_);
    --senders_;
  }
  receiver_wake_->notify();
}

void IncomingQueue::release_receiver() {
  {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    items_.clear();
  }
  // Every blocked push has to give up, not just one.
  room_.notify_all();
}

IncomingSender::IncomingSender(std::shared_ptr<IncomingQueue> queue) {
  queue->add_sender();
  state_.reset(new State{std::move(queue)});
}

}  // namespace brisvan::rtc

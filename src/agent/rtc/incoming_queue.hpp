#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/bytes.hpp"
#include "runtime/notifier.hpp"

namespace brisvan::rtc {

// Bounded FIFO of received messages between the stack's thread (which may
// block on a full queue) and the link's task (which never blocks a thread).
// The queue ends when its last sending end goes away; queued messages are
// still handed out after that.
class IncomingQueue {
 public:
  explicit IncomingQueue(std::size_t capacity, std::shared_ptr<runtime::WakeNotifier> receiver_wake);

  // Waits for room without a time limit. False when the message was dropped:
  // the receiving end is gone or `stop` was requested.
  bool push(Bytes message, std::stop_token stop);
  std::optional<Bytes> try_pop();
  bool ended() const;
  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

  // Ends of the queue; each side's last release is noticed by the other.
  void add_sender();
  void release_sender();
  void release_receiver();

 private:
  const std::size_t capacity_;
  std::shared_ptr<runtime::WakeNotifier> receiver_wake_;
  mutable std::mutex mutex_;
  std::condition_variable_any room_;
  std::deque<Bytes> items_;
  std::size_t senders_ = 0;
  bool receiver_gone_ = false;
};

// One sending end: copies share it, the last copy dropped ends the queue.
class IncomingSender {
 public:
  explicit IncomingSender(std::shared_ptr<IncomingQueue> queue);
  bool push(Bytes message, std::stop_token stop) const { return state_->queue->push(std::move(message), stop); }

 private:
  struct State {
    std::shared_ptr<IncomingQueue> queue;
    ~State() { queue->release_sender(); }
  };
  std::shared_ptr<State> state_;
};

}  // namespace brisvan::rtc

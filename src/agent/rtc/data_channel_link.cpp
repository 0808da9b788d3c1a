/*
 * Turns a callback-driven data channel into coroutines that open, send, receive and drain under
 * time limits. wrap_data_channel hangs callbacks on the channel; these run on the stack's threads
 * and hand over messages through a bounded queue, and events through a shared closed flag, two
 * wake notifiers and an atomic progress time. The coroutines test that state, sleep on a notifier
 * and test again, so a wake-up by itself proves nothing. Opening and sending sleep on wake_,
 * receiving on receiver_wake_.
 */
#include "agent/rtc/data_channel_link.hpp"

#include "base/error.hpp"
#include "runtime/deadline.hpp"

namespace brisvan::rtc {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using ProgressStamp = std::atomic<Clock::rep>;

namespace {

void stamp(ProgressStamp& progress) { progress.store(Clock::now().time_since_epoch().count()); }

}  // namespace

DataChannelLink::DataChannelLink(std::shared_ptr<ChannelHandle> channel, std::shared_ptr<IncomingQueue> incoming,
                                 std::shared_ptr<runtime::WakeNotifier> wake,
                                 std::shared_ptr<runtime::WakeNotifier> receiver_wake, runtime::FlagWatcher closed,
                                 LinkLimits limits, std::shared_ptr<ProgressStamp> progress)
    : channel_(std::move(channel)),
      incoming_(std::move(incoming)),
      wake_(std::move(wake)),
      receiver_wake_(std::move(receiver_wake)),
      closed_(std::move(closed)),
      limits_(limits),
      progress_(std::move(progress)) {}

DataChannelLink::~DataChannelLink() {
  // The pointer is null once the queue has been moved out of this link.
  if (incoming_) incoming_->release_receiver();
}

// The callbacks capture the shared pieces, not the link, so one that runs late touches no
// destroyed link. They don't capture the channel either, which would then keep itself alive.
DataChannelLink wrap_data_channel(std::shared_ptr<ChannelHandle> channel, LinkLimits limits) {
  auto receiver_wake = std::make_shared<runtime::WakeNotifier>();
  auto incoming = std::make_shared<IncomingQueue>(INCOMING_QUEUE_CAPACITY, receiver_wake);
  auto [setter, watcher] = runtime::make_watch_flag(false);
  auto progress = std::make_shared<ProgressStamp>();
  stamp(*progress);

  channel->on_message([sender = IncomingSender(incoming), setter, receiver_wake,
                       stop = channel->delivery_stop()](Bytes data, bool is_text) mutable {
    // A message of the wrong form ends the link instead of being skipped; those queued before it
    // can still be received.
    if (is_text || data.empty() || data.size() > RTC_CHUNK_SIZE) {
      setter.set(true);
      receiver_wake->notify();
      return;
    }
    // Blocks the stack's delivery while the queue is full: back-pressure, not loss.
    if (!sender.push(std::move(data), stop)) {
      setter.set(true);
      receiver_wake->notify();
    }
  });

  auto wake = std::make_shared<runtime::WakeNotifier>();
  channel->on_open([wake, progress] {
    stamp(*progress);
    wake->notify();
  });
  channel->on_close([setter, wake, receiver_wake]() mutable {
    // The flag is set before the notifications, so a woken coroutine finds it set.
    setter.set(true);
    wake->notify();
    receiver_wake->notify();
  });
  channel->set_buffered_amount_low_threshold(SEND_BUFFER_LOW);
  channel->on_buffered_amount_low([wake, progress] {
    stamp(*progress);
    wake->notify();
  });

  return DataChannelLink(std::move(channel), std::move(incoming), std::move(wake), std::move(receiver_wake),
                         std::move(watcher), limits, std::move(progress));
}

namespace {

asio::awaitable<void> wait_open_loop(ChannelHandle& channel, runtime::WakeNotifier& wake,
                                     const runtime::FlagWatcher& closed) {
  for (;;) {
    if (channel.is_open()) co_return;
    if (closed.get()) throw Error("Connection closed before opening");
    co_await wake.wait();
  }
}

asio::awaitable<Bytes> receive_loop(IncomingQueue& incoming, runtime::WakeNotifier& receiver_wake,
                                    const runtime::FlagWatcher& closed) {
  for (;;) {
    if (auto message = incoming.try_pop()) co_return std::move(*message);
    if (incoming.ended()) std::rethrow_exception(peer_disconnected_error(QueueReceiveFailure::Closed));
    if (closed.get()) {
      // A message may have been queued between the first try_pop and the closed check, so the
      // queue is tried once more before giving up.
      if (auto message = incoming.try_pop()) co_return std::move(*message);
      std::rethrow_exception(peer_disconnected_error(incoming.ended() ? QueueReceiveFailure::Closed
                                                                      : QueueReceiveFailure::Empty));
    }
    co_await receiver_wake.wait();
  }
}

}  // namespace

std::exception_ptr peer_disconnected_error(QueueReceiveFailure kind) {
  auto cause = std::make_exception_ptr(Error(kind == QueueReceiveFailure::Empty
                                                        ? "receiving on an empty channel"
                                                        : "receiving on a closed channel"));
  return std::make_exception_ptr(Error("Peer disconnected", cause));
}

asio::awaitable<void> DataChannelLink::wait_open(Duration timeout) {
  bool expired = false;
  try {
    co_await runtime::with_deadline(timeout, wait_open_loop(*channel_, *wake_, closed_));
  } catch (const runtime::DeadlineElapsed&) {
    expired = true;
  }
  // A channel that opened just as the time ran out still counts.
  if (expired && !channel_->is_open()) throw Error("Peer connection timed out");
}

Clock::time_point DataChannelLink::last_progress() const { return Clock::time_point(Duration(progress_->load())); }

// Each wake-up looks at the buffer before the deadline, so a buffer that drained
// right at the deadline still counts.
asio::awaitable<void> DataChannelLink::wait_buffer(std::uint64_t limit, Duration timeout, bool from_progress) {
  const auto start = Clock::now();
  for (;;) {
    if (channel_->buffered_amount() <= limit) co_return;
    if (closed_.get()) throw Error("Peer disconnected");
    // With from_progress the limit restarts at each stamp: for a timeout of 30 s, a wait begun at
    // 0 s and a stamp at 12 s, it ends at 42 s rather than 30 s.
    const auto left = (from_progress ? last_progress() : start) + timeout - Clock::now();
    if (left <= Duration::zero()) throw transfer::PeerStalled("Peer stopped receiving");
    try {
      co_await runtime::with_deadline(left, wake_->wait());
    } catch (const runtime::DeadlineElapsed&) {
    }
  }
}

asio::awaitable<void> DataChannelLink::wait_send_buffer(std::uint64_t limit, Duration timeout) {
  co_await wait_buffer(limit, timeout, true);
}

// The caller's bytes must stay valid until this completes, as it may suspend before sending.
// Between the two marks a packet goes out at once, without a stamp; from SEND_BUFFER_HIGH up it
// waits until the buffer is down to SEND_BUFFER_LOW.
asio::awaitable<void> DataChannelLink::send_packet(ByteView packet) {
  if (closed_.get()) throw Error("Peer disconnected");
  const std::uint64_t buffered = channel_->buffered_amount();
  if (buffered <= SEND_BUFFER_LOW) {
    // The peer has kept up: a stall can only begin from here.
    stamp(*progress_);
  } else if (buffered >= SEND_BUFFER_HIGH) {
    co_await wait_buffer(SEND_BUFFER_LOW, limits_.io_timeout, true);
  }
  std::size_t taken = channel_->send(packet);
  if (taken < packet.size()) throw Error("Could not send the complete packet");
}

asio::awaitable<Bytes> DataChannelLink::recv_packet() {
  if (auto message = incoming_->try_pop()) co_return std::move(*message);
  if (closed_.get()) throw Error("Peer disconnected");
  std::optional<Bytes> out;
  try {
    out = co_await runtime::with_deadline(limits_.io_timeout, receive_loop(*incoming_, *receiver_wake_, closed_));
  } catch (const runtime::DeadlineElapsed&) {
  }
  // Still empty only after the deadline, because receive_loop either returns a message or throws.
  if (!out) throw transfer::PeerStalled("Peer stopped responding");
  co_return std::move(*out);
}

asio::awaitable<void> DataChannelLink::finish() {
  // The low event must now fire at an empty buffer, or nothing would wake the wait when the last
  // bytes leave. The threshold stays at 0, so this belongs after the last packet.
  channel_->set_buffered_amount_low_threshold(0);
  co_await wait_buffer(0, limits_.drain_timeout, false);
}

}  // namespace brisvan::rtc

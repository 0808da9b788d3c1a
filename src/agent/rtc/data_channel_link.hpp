#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "agent/rtc/channel_handle.hpp"
#include "agent/rtc/incoming_queue.hpp"
#include "runtime/notifier.hpp"
#include "runtime/watch_flag.hpp"
#include "transfer/packet_link.hpp"

namespace brisvan::rtc {

inline constexpr std::size_t INCOMING_QUEUE_CAPACITY = 1032;
inline constexpr std::size_t RTC_CHUNK_SIZE = 16384;
inline constexpr std::uint64_t SEND_BUFFER_HIGH = 524288;
inline constexpr std::uint64_t SEND_BUFFER_LOW = 262144;
inline constexpr std::chrono::seconds PEER_IO_TIMEOUT{90};
inline constexpr std::chrono::seconds DRAIN_TIMEOUT{6};

// Time limits of one link; tests shorten them. A receive fails after io_timeout
// without a message, a wait for room in the send buffer once the peer has taken
// no data for io_timeout.
struct LinkLimits {
  std::chrono::steady_clock::duration io_timeout = PEER_IO_TIMEOUT;
  std::chrono::steady_clock::duration drain_timeout = DRAIN_TIMEOUT;
};

// One data channel used as a packet link: every packet is one binary message.
class DataChannelLink final : public transfer::PacketLink {
 public:
  DataChannelLink(std::shared_ptr<ChannelHandle> channel, std::shared_ptr<IncomingQueue> incoming,
                  std::shared_ptr<runtime::WakeNotifier> wake, std::shared_ptr<runtime::WakeNotifier> receiver_wake,
                  runtime::FlagWatcher closed, LinkLimits limits,
                  std::shared_ptr<std::atomic<std::chrono::steady_clock::rep>> progress);
  DataChannelLink(DataChannelLink&&) noexcept = default;
  DataChannelLink& operator=(DataChannelLink&&) noexcept = default;
  ~DataChannelLink() override;

  std::size_t max_packet() const override { return RTC_CHUNK_SIZE; }
  // The caller passes 1 to RTC_CHUNK_SIZE bytes.
  boost::asio::awaitable<void> send_packet(ByteView packet) override;
  boost::asio::awaitable<Bytes> recv_packet() override;
  // Succeeds once everything sent has left the send buffer.
  boost::asio::awaitable<void> finish() override;

  boost::asio::awaitable<void> wait_open(std::chrono::steady_clock::duration timeout);
  // Waits until at most `limit` bytes are buffered; fails once the peer has taken
  // no data for `timeout`.
  boost::asio::awaitable<void> wait_send_buffer(std::uint64_t limit, std::chrono::steady_clock::duration timeout);
  // When the peer last took data: the send buffer fell to its low mark, or a send
  // found it there (or the channel opened).
  std::chrono::steady_clock::time_point last_progress() const;

  const std::shared_ptr<ChannelHandle>& channel() const { return channel_; }
  bool is_closed() const { return closed_.get(); }
  std::size_t queued() const { return incoming_->size(); }

 private:
  // The deadline counts from the peer's last progress, or without from_progress
  // from the start of the wait.
  boost::asio::awaitable<void> wait_buffer(std::uint64_t limit, std::chrono::steady_clock::duration timeout,
                                           bool from_progress);

  std::shared_ptr<ChannelHandle> channel_;
  std::shared_ptr<IncomingQueue> incoming_;
  // Open, close and buffered-amount-low events.
  std::shared_ptr<runtime::WakeNotifier> wake_;
  // Arrivals, the end of the queue and the close event, for the receive wait.
  std::shared_ptr<runtime::WakeNotifier> receiver_wake_;
  runtime::FlagWatcher closed_;
  LinkLimits limits_;
  std::shared_ptr<std::atomic<std::chrono::steady_clock::rep>> progress_;
};

// Registers the link's callbacks on the channel and sets its low threshold.
DataChannelLink wrap_data_channel(std::shared_ptr<ChannelHandle> channel, LinkLimits limits = {});

enum class QueueReceiveFailure { Empty, Closed };
// "Peer disconnected" over the queue's receive failure.
std::exception_ptr peer_disconnected_error(QueueReceiveFailure kind);

}  // namespace brisvan::rtc

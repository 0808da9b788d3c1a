#pragma once
// The machine's limit for the WebRTC link: two peer connections of one process,
// built the way the agent builds them, driven straight through libwebrtc's
// data-channel API in 16 KiB messages with the agent's flow control.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "agent/rtc/data_channel_link.hpp"
#include "agent/rtc/peer_connection.hpp"
#include "agent/rtc/peer_connection_impl.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::bench {

// Offer/answer between two fresh peer connections.
inline boost::asio::awaitable<void> negotiate(rtc::PeerConnection& offerer, rtc::PeerConnection& answerer) {
  auto offer = co_await rtc::create_offer(offerer);
  auto offer_sdp = co_await rtc::apply_local_description(offerer, std::move(offer));
  rtc::SessionDescription remote_offer{rtc::SessionDescription::Type::Offer, offer_sdp};
  co_await rtc::set_remote_description(answerer, std::move(remote_offer));
  auto answer = co_await rtc::create_answer(answerer);
  auto answer_sdp = co_await rtc::apply_local_description(answerer, std::move(answer));
  rtc::SessionDescription remote_answer{rtc::SessionDescription::Type::Answer, answer_sdp};
  co_await rtc::set_remote_description(offerer, std::move(remote_answer));
}

// libwebrtc's own observer on one negotiated channel, sending or receiving `total` bytes.
class RawChannelEnd : public webrtc::DataChannelObserver {
 public:
  RawChannelEnd(::rtc::scoped_refptr<webrtc::DataChannelInterface> ch, std::size_t total)
      : ch_(std::move(ch)), total_(total) {
    ch_->RegisterObserver(this);
  }
  ~RawChannelEnd() override { ch_->UnregisterObserver(); }

  // Stack callbacks on its signaling thread: there the channel is read directly.
  void OnStateChange() override {
    open_ = ch_->state() == webrtc::DataChannelInterface::kOpen;
    notify();
  }
  void OnMessage(const webrtc::DataBuffer& buffer) override {
    received_ += buffer.data.size();
    if (received_ >= total_) notify();
  }
  void OnBufferedAmountChange(uint64_t) override {
    buffered_ = ch_->buffered_amount();
    if (buffered_ <= rtc::SEND_BUFFER_LOW) notify();
  }

  bool wait_open(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_.load(); });
  }
  // Until everything is queued, or stop() is called.
  void send_all() {
    using namespace std::chrono_literals;
    ::rtc::CopyOnWriteBuffer payload(rtc::RTC_CHUNK_SIZE);
    std::memset(payload.MutableData(), 0x5a, payload.size());
    for (std::size_t i = 0; i < total_ / rtc::RTC_CHUNK_SIZE; ++i) {
      if (ch_->buffered_amount() >= rtc::SEND_BUFFER_HIGH) {
        buffered_ = rtc::SEND_BUFFER_HIGH;
        // The proxy call must stay outside the lock that the stack's thread takes.
        while (ch_->buffered_amount() > rtc::SEND_BUFFER_LOW) {
          if (stopped_) return;
          std::unique_lock lock(mutex_);
          cv_.wait_for(lock, 20ms, [&] { return buffered_.load() <= rtc::SEND_BUFFER_LOW; });
          buffered_ = rtc::SEND_BUFFER_HIGH;
        }
      }
      ch_->Send(webrtc::DataBuffer(payload, true));
    }
  }
  // False when `limit` passed first.
  bool wait_received(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return received_ >= total_; });
  }
  std::size_t received() const { return received_; }
  void stop() { stopped_ = true; }

 private:
  void notify() {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
  }
  ::rtc::scoped_refptr<webrtc::DataChannelInterface> ch_;
  std::size_t total_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<std::size_t> received_{0};
  std::atomic<bool> open_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> buffered_{0};
};

// `total` bytes (a multiple of the chunk size) one way per iteration, from a
// peer connection built on `offering` to one built on `answering` (their stack
// threads start there, and with them the network they use).
inline void rtc_channel_limit(benchmark::State& state, std::size_t total, runtime::Runtime& offering,
                              runtime::Runtime& answering,
                              std::chrono::steady_clock::duration limit = std::chrono::minutes(10)) {
  using namespace std::chrono_literals;
  for (auto _ : state) {
    auto offerer = offering.block_on(rtc::build_peer_connection({}, false));
    auto answerer = answering.block_on(rtc::build_peer_connection({}, false));
    webrtc::DataChannelInit init;
    init.negotiated = true;
    init.id = 1;
    auto a = rtc::PeerConnectionTestAccess::native(*offerer).CreateDataChannelOrError("limit", &init);
    auto b = rtc::PeerConnectionTestAccess::native(*answerer).CreateDataChannelOrError("limit", &init);
    if (!a.ok() || !b.ok()) {
      state.SkipWithError("could not create the channels");
      return;
    }
    RawChannelEnd sender(a.MoveValue(), total);
    RawChannelEnd receiver(b.MoveValue(), total);
    offering.block_on(negotiate(*offerer, *answerer));
    const bool open = sender.wait_open(60s) && receiver.wait_open(60s);
    std::thread sending([&] {
      if (open) sender.send_all();
    });
    const bool done = open && receiver.wait_received(limit);
    sender.stop();
    sending.join();
    offering.block_on(rtc::close_peer_connection(*offerer, {.drain_timeout = 0s}));
    answering.block_on(rtc::close_peer_connection(*answerer, {.drain_timeout = 0s}));
    if (!open) {
      state.SkipWithError("the raw channel did not open");
      return;
    }
    if (!done) {
      state.SkipWithError(("stalled: the raw channel carried " + std::to_string(receiver.received()) + " of " +
                           std::to_string(total) + " bytes in its time")
                              .c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// The same within one runtime.
inline void rtc_channel_limit(benchmark::State& state, std::size_t total) {
  runtime::Runtime rt(4);
  rtc_channel_limit(state, total, rt, rt);
}

}  // namespace brisvan::bench

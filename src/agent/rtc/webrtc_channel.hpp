#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>

#include "agent/rtc/channel_handle.hpp"
#include "agent/rtc/stack_thread.hpp"
#include "api/data_channel_interface.h"
#include "runtime/notifier.hpp"

namespace brisvan::rtc::detail {

// ChannelHandle over a libwebrtc data channel. Every call into the stack runs
// on the peer connection's signaling thread; sends are posted there, so a task
// that sends never waits for that thread (which may be held by a full queue).
class WebrtcChannel final : public ChannelHandle,
                            public webrtc::DataChannelObserver,
                            public std::enable_shared_from_this<WebrtcChannel> {
 public:
  // On the signaling thread or before the channel can have events.
  WebrtcChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface> channel, std::shared_ptr<SignalingThread> signaling);
  ~WebrtcChannel() override;

  // Registers as the stack's observer; on the signaling thread.
  void attach();
  // Unregisters and lets go of the stack's channel; on the signaling thread.
  void detach();
  // Stops delivery to a blocked message callback.
  void stop_delivery() { stop_.request_stop(); }
  bool is_closed() const { return closed_.load(); }
  // When a message was last handed to send().
  std::chrono::steady_clock::time_point last_send() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_send_.load()));
  }
  // Woken on every state change.
  const std::shared_ptr<runtime::WakeNotifier>& state_changed() const { return state_wake_; }

  std::string label() const override { return label_; }
  bool is_open() const override { return open_.load(); }
  std::uint64_t buffered_amount() const override { return in_transit_.load() + stack_buffered_.load(); }
  void set_buffered_amount_low_threshold(std::uint64_t bytes) override;
  std::size_t send(ByteView data) override;
  void close() override;
  void on_message(MessageCallback cb) override;
  void on_open(EventCallback cb) override;
  void on_close(EventCallback cb) override;
  void on_buffered_amount_low(EventCallback cb) override;
  std::stop_token delivery_stop() const override { return stop_.get_token(); }

  // webrtc::DataChannelObserver, on the signaling thread.
  void OnStateChange() override;
  void OnMessage(const webrtc::DataBuffer& buffer) override;
  void OnBufferedAmountChange(uint64_t sent_data_size) override;

 private:
  void check_low();
  void release_callbacks();

  ::rtc::scoped_refptr<webrtc::DataChannelInterface> channel_;  // signaling thread only
  std::shared_ptr<SignalingThread> signaling_;
  std::string label_;
  bool attached_ = false;
  std::atomic<bool> open_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> opened_once_{false};
  std::atomic<bool> send_failed_{false};
  std::atomic<std::uint64_t> in_transit_{0};
  std::atomic<std::chrono::steady_clock::rep> last_send_{0};
  std::atomic<std::uint64_t> stack_buffered_{0};
  std::atomic<std::uint64_t> threshold_{0};
  std::atomic<bool> above_threshold_{false};
  std::stop_source stop_;
  std::shared_ptr<runtime::WakeNotifier> state_wake_ = std::make_shared<runtime::WakeNotifier>();

  std::mutex callbacks_mutex_;
  // Shared so that a delivery takes a reference, not a copy of the captures.
  std::shared_ptr<const MessageCallback> message_cb_;
  EventCallback open_cb_;
  EventCallback close_cb_;
  EventCallback low_cb_;
};

}  // namespace brisvan::rtc::detail

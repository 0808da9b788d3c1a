/*
 * Stands in for a data channel so that a link can be tested without a network. The link registers
 * its callbacks and sends; the test fires those callbacks and sets the state that the link reads
 * back. Sent packets are copied into a list under a mutex, and the flags and byte counts are
 * atomics, so both can be read from another thread. The callbacks and the two send failure
 * settings are written without the lock, so set them before other threads use the channel.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "agent/rtc/channel_handle.hpp"
#include "base/error.hpp"

namespace brisvan::rtc::test {

// A data channel driven by the test: it decides the buffered amount, the state
// and what arrives. Events run the link's callbacks on the calling thread.
class FakeChannel final : public ChannelHandle {
 public:
  explicit FakeChannel(std::string label = "brisvan/1") : label_(std::move(label)) {}

  std::string label() const override { return label_; }
  bool is_open() const override { return open_; }
  std::uint64_t buffered_amount() const override { return buffered_; }
  void set_buffered_amount_low_threshold(std::uint64_t bytes) override { threshold_ = bytes; }
  // A failing send throws before the packet is recorded, so sent_count() leaves it out. A short
  // send records the whole packet and reports one byte less, such as 99 for 100.
  std::size_t send(ByteView data) override {
    std::lock_guard lock(mutex_);
    if (send_error_) throw Error(*send_error_);
    sent_.emplace_back(data.begin(), data.end());
    return short_send_ ? data.size() - 1 : data.size();
  }
  // Only notes the request: open_ keeps its value and no callback runs until the test calls
  // close_event().
  void close() override { close_requested_ = true; }
  void on_message(MessageCallback cb) override { message_ = std::move(cb); }
  void on_open(EventCallback cb) override { open_cb_ = std::move(cb); }
  void on_close(EventCallback cb) override { close_cb_ = std::move(cb); }
  void on_buffered_amount_low(EventCallback cb) override { low_cb_ = std::move(cb); }
  std::stop_token delivery_stop() const override { return stop_.get_token(); }

  // Test side.
  void deliver(Bytes data, bool text = false) { message_(std::move(data), text); }
  // The state changes before the callback runs, so a callback that asks is_open() sees the new
  // value.
  void open() {
    open_ = true;
    if (open_cb_) open_cb_();
  }
  void close_event() {
    open_ = false;
    if (close_cb_) close_cb_();
  }
  // Moves the buffered amount; fires the low callback on a fall from above the threshold to it or below.
  void set_buffered(std::uint64_t amount) {
    // exchange() hands back the old amount in the same step. With a threshold of 100, going from
    // 150 to 100 fires, while 100 to 50 does not, as the amount was already at the threshold.
    std::uint64_t before = buffered_.exchange(amount);
    if (before > threshold_ && amount <= threshold_ && low_cb_) low_cb_();
  }
  // Destroys whatever the callbacks captured. deliver() calls message_ unchecked, so it needs a
  // new callback after this.
  void release_callbacks() {
    message_ = nullptr;
    open_cb_ = close_cb_ = low_cb_ = nullptr;
  }
  void stop_delivery() { stop_.request_stop(); }
  void fail_sends(std::string message) { send_error_ = std::move(message); }
  void take_one_byte_less() { short_send_ = true; }

  bool has_message_callback() const { return static_cast<bool>(message_); }
  bool close_requested() const { return close_requested_; }
  std::uint64_t threshold() const { return threshold_; }
  std::size_t sent_count() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }

 private:
  std::string label_;
  std::atomic<bool> open_{false};
  std::atomic<std::uint64_t> buffered_{0};
  std::atomic<std::uint64_t> threshold_{0};
  std::atomic<bool> close_requested_{false};
  bool short_send_ = false;
  std::optional<std::string> send_error_;
  std::stop_source stop_;
  mutable std::mutex mutex_;
  std::vector<Bytes> sent_;
  MessageCallback message_;
  EventCallback open_cb_, close_cb_, low_cb_;
};

}  // namespace brisvan::rtc::test

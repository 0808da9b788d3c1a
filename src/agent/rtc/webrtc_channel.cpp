/*
 * Bridges a libwebrtc data channel to callers on other threads. Sends are posted to the signaling
 * thread, while atomics mirror the channel's state and buffered bytes so that callers can read
 * them without going there. Stack events come back through the observer methods, which update the
 * mirrors and then run the user's callbacks outside the lock. attach() must come before events are
 * expected, and detach() ends the link and drops the callbacks.
 */
#include "agent/rtc/webrtc_channel.hpp"

#include "base/error.hpp"

namespace brisvan::rtc::detail {

WebrtcChannel::WebrtcChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                             std::shared_ptr<SignalingThread> signaling)
    : channel_(std::move(channel)), signaling_(std::move(signaling)) {
  label_ = channel_->label();
  auto state = channel_->state();
  open_ = state == webrtc::DataChannelInterface::kOpen;
  // A channel that is already open counts as opened, so OnStateChange will not run the open
  // callback for it.
  opened_once_ = open_.load();
  closed_ = state == webrtc::DataChannelInterface::kClosed;
}

WebrtcChannel::~WebrtcChannel() {
  if (attached_ || channel_) {
    // Normally detached by the peer connection; the stack's proxy must be let go on its thread.
    auto channel = std::move(channel_);
    bool attached = attached_;
    // call() waits for the lambda to finish, so it may capture these locals by reference.
    signaling_->call([&] {
      if (attached) channel->UnregisterObserver();
      channel = nullptr;
    });
  }
}

void WebrtcChannel::attach() {
  channel_->RegisterObserver(this);
  attached_ = true;
  // Events before registration are not replayed; catch up with the state.
  OnStateChange();
}

void WebrtcChannel::detach() {
  stop_.request_stop();
  if (attached_ && channel_) channel_->UnregisterObserver();
  attached_ = false;
  channel_ = nullptr;
  open_ = false;
  // The exchange lets just one of detach() and OnStateChange() run the close callback, whichever
  // marks the channel closed first.
  if (!closed_.exchange(true)) {
    EventCallback cb;
    {
      std::lock_guard lock(callbacks_mutex_);
      cb = close_cb_;
    }
    if (cb) cb();
  }
  // Must follow the close callback, which would otherwise be gone. Callbacks may capture a handle
  // to this channel, and keeping them could keep the channel alive through itself.
  release_callbacks();
  state_wake_->notify();
}

void WebrtcChannel::release_callbacks() {
  std::shared_ptr<const MessageCallback> m;
  EventCallback o, c, l;
  {
    std::lock_guard lock(callbacks_mutex_);
    m = std::move(message_cb_);
    o = std::move(open_cb_);
    c = std::move(close_cb_);
    l = std::move(low_cb_);
    message_cb_ = nullptr;
    open_cb_ = close_cb_ = low_cb_ = nullptr;
  }
  // The captured handles go here, outside the lock.
}

void WebrtcChannel::set_buffered_amount_low_threshold(std::uint64_t bytes) {
  threshold_ = bytes;
  // Arms the low event when the new threshold is already exceeded; otherwise draining from here
  // would pass unnoticed.
  if (buffered_amount() > bytes) above_threshold_ = true;
}

std::size_t WebrtcChannel::send(ByteView data) {
  if (send_failed_.load()) throw Error("Failure to send data");
  if (!open_.load()) throw Error("DataChannel is not open");
  ::rtc::CopyOnWriteBuffer buffer(data.data(), data.size());
  const std::uint64_t n = data.size();
  // Counted before posting: the task subtracts n, and if it ran first the unsigned counter would
  // wrap.
  in_transit_ += n;
  last_send_ = std::chrono::steady_clock::now().time_since_epoch().count();
  if (buffered_amount() > threshold_.load()) above_threshold_ = true;
  bool posted = signaling_->post([self = shared_from_this(), buffer = std::move(buffer), n] {
    bool ok = self->channel_ && self->channel_->Send(webrtc::DataBuffer(buffer, true));
    // The stack's amount is stored before n leaves in_transit_. With 1000 bytes queued, a reader
    // may briefly see 2000, but does not see 0 while they still wait.
    if (self->channel_) self->stack_buffered_ = self->channel_->buffered_amount();
    self->in_transit_ -= n;
    // send() has already returned by now, so the failure surfaces as an exception from the next
    // send().
    if (!ok) self->send_failed_ = true;
    self->check_low();
  });
  if (!posted) {
    in_transit_ -= n;
    throw Error("DataChannel is not open");
  }
  return data.size();
}

void WebrtcChannel::close() {
  auto self = shared_from_this();
  auto fn = [self] {
    if (self->channel_) self->channel_->Close();
  };
  if (signaling_->is_current()) {
    fn();
  } else {
    signaling_->post(fn);
  }
}

void WebrtcChannel::on_message(MessageCallback cb) {
  auto shared = std::make_shared<const MessageCallback>(std::move(cb));
  std::lock_guard lock(callbacks_mutex_);
  message_cb_ = std::move(shared);
}
void WebrtcChannel::on_open(EventCallback cb) {
  std::lock_guard lock(callbacks_mutex_);
  open_cb_ = std::move(cb);
}
void WebrtcChannel::on_close(EventCallback cb) {
  std::lock_guard lock(callbacks_mutex_);
  close_cb_ = std::move(cb);
}
void WebrtcChannel::on_buffered_amount_low(EventCallback cb) {
  std::lock_guard lock(callbacks_mutex_);
  low_cb_ = std::move(cb);
}

void WebrtcChannel::OnStateChange() {
  if (!channel_) return;
  auto state = channel_->state();
  open_ = state == webrtc::DataChannelInterface::kOpen;
  if (state == webrtc::DataChannelInterface::kOpen && !opened_once_.exchange(true)) {
    EventCallback cb;
    {
      std::lock_guard lock(callbacks_mutex_);
      // Opening is reported once, so the callback is moved out and its captures are freed after
      // the call.
      cb = std::move(open_cb_);
      open_cb_ = nullptr;
    }
    if (cb) cb();
  }
  if (state == webrtc::DataChannelInterface::kClosed && !closed_.exchange(true)) {
    stop_.request_stop();
    EventCallback cb;
    {
      std::lock_guard lock(callbacks_mutex_);
      cb = close_cb_;
    }
    if (cb) cb();
  }
  state_wake_->notify();
}

void WebrtcChannel::OnMessage(const webrtc::DataBuffer& buffer) {
  std::shared_ptr<const MessageCallback> cb;
  {
    std::lock_guard lock(callbacks_mutex_);
    // The shared reference keeps the callback alive through this delivery, even if on_message()
    // replaces it meanwhile.
    cb = message_cb_;
  }
  if (!cb || !*cb) return;
  Bytes data(buffer.data.cdata(), buffer.data.cdata() + buffer.data.size());
  (*cb)(std::move(data), !buffer.binary);
}

void WebrtcChannel::OnBufferedAmountChange(uint64_t) {
  // The argument is ignored; the channel's own total is read instead, so the mirror cannot drift.
  if (channel_) stack_buffered_ = channel_->buffered_amount();
  check_low();
}

void WebrtcChannel::check_low() {
  std::uint64_t total = buffered_amount();
  if (total > threshold_.load()) {
    above_threshold_ = true;
    return;
  }
  // Fires once per crossing. With a threshold of 100, a total of 150 sets the flag, falling to 100
  // clears it and runs the callback, and falling on to 40 does nothing.
  if (!above_threshold_.exchange(false)) return;
  EventCallback cb;
  {
    std::lock_guard lock(callbacks_mutex_);
    cb = low_cb_;
  }
  if (cb) cb();
}

}  // namespace brisvan::rtc::detail

#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "base/bytes.hpp"

namespace brisvan::rtc {

// One data channel as the link sees it. The real one sits on libwebrtc; tests
// drive a fake one. Callbacks run on the stack's threads; the message callback
// may block, and the stack then delivers nothing more on this channel until it
// returns.
class ChannelHandle {
 public:
  using MessageCallback = std::function<void(Bytes data, bool is_text)>;
  using EventCallback = std::function<void()>;

  virtual ~ChannelHandle() = default;

  virtual std::string label() const = 0;
  virtual bool is_open() const = 0;
  // Bytes accepted for sending and not yet passed on to the network.
  virtual std::uint64_t buffered_amount() const = 0;
  // The buffered-amount-low callback fires when the amount falls from above
  // this level to it or below.
  virtual void set_buffered_amount_low_threshold(std::uint64_t bytes) = 0;
  // Sends one binary message; returns the number of bytes taken. Throws the
  // stack's error.
  virtual std::size_t send(ByteView data) = 0;
  // Asks the stack to close the channel; returns once the request is made.
  virtual void close() = 0;

  virtual void on_message(MessageCallback cb) = 0;
  virtual void on_open(EventCallback cb) = 0;
  virtual void on_close(EventCallback cb) = 0;
  virtual void on_buffered_amount_low(EventCallback cb) = 0;

  // Requested when the stack stops delivering (the peer connection closes), so
  // that a message callback blocked on a full queue gives up.
  virtual std::stop_token delivery_stop() const = 0;
};

}  // namespace brisvan::rtc

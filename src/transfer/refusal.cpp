/*
 * Tells the peer why a transfer failed and then keeps the link read for a while. Errors on the way
 * are swallowed, so the caller still holds the original one to raise.
 */
#include "transfer/refusal.hpp"

#include "base/error.hpp"
#include "runtime/deadline.hpp"
#include "transfer/codec.hpp"
#include "transfer/protocol_limits.hpp"

namespace brisvan::transfer {

namespace asio = boost::asio;

std::string refusal_reason(std::string_view message) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    // Only bytes that start a UTF-8 character are counted, so the cut falls right before character
    // 151 and splits none.
    const bool continuation = (byte & 0xC0) == 0x80 && i > 0;
    if (continuation) continue;
    if (chars == REFUSAL_REASON_MAX_CHARS) return std::string(message.substr(0, i));
    ++chars;
  }
  return std::string(message);
}

asio::awaitable<void> refuse_transfer(PacketLink& link, const std::exception_ptr& error) {
  Frame frame{Frame::Refused{refusal_reason(outermost_message(error))}};
  try {
    co_await write_control_frame(link, frame);
  } catch (...) {
  }
  try {
    co_await link.finish();
  } catch (...) {
  }
}

namespace {

asio::awaitable<void> drain(PacketLink& link) {
  // The loop has no exit of its own: an error from the link or the deadline ends it.
  for (;;) co_await link.recv_packet();
}

}  // namespace

asio::awaitable<void> linger_after_refusal(PacketLink& link, std::chrono::steady_clock::duration limit) {
  if (limit <= std::chrono::steady_clock::duration::zero()) co_return;
  try {
    co_await runtime::with_deadline(limit, drain(link));
  } catch (...) {
  }
}

}  // namespace brisvan::transfer

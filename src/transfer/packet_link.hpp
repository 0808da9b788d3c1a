#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>

#include "base/bytes.hpp"

namespace brisvan::transfer {

// A peer link that carries discrete packets of 1 to max_packet() bytes, in order.
class PacketLink {
 public:
  virtual ~PacketLink() = default;

  virtual std::size_t max_packet() const = 0;
  // Sends one packet; may wait for flow control. The bytes must stay valid until it completes.
  virtual boost::asio::awaitable<void> send_packet(ByteView bytes) = 0;
  // Hands on anything send_packet held back, then waits for the next packet.
  virtual boost::asio::awaitable<Bytes> recv_packet() = 0;
  // Waits until everything sent so far has been handed on by the link.
  virtual boost::asio::awaitable<void> finish() = 0;
};

}  // namespace brisvan::transfer

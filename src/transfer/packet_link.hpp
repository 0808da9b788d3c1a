#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace brisvan::transfer {

// A link's time limit passed while the peer made no progress: nothing more will
// come of waiting on this link, not even a last frame.
class PeerStalled : public Error {
 public:
  explicit PeerStalled(std::string message) : Error(std::move(message), nullptr) {}
};

// A peer link that carries discrete packets of 1 to max_packet() bytes, in order.
class PacketLink {
 public:
  virtual ~PacketLink() = default;

  virtual std::size_t max_packet() const = 0;
  // Sends one packet; may wait for flow control. The bytes must stay valid until it completes.
  virtual boost::asio::awaitable<void> send_packet(ByteView bytes) = 0;
  // Hands on anything send_packet held back, then waits for the next packet.
  virtual boost::asio::awaitable<Bytes> recv_packet() = 0;
  // recv_packet into the caller's memory: returns the packet's length and keeps
  // its first room.size() bytes (a longer packet is consumed whole all the same).
  // Links that can read straight into room override it to save a buffer and a copy.
  virtual boost::asio::awaitable<std::size_t> recv_packet_into(std::span<std::uint8_t> room) {
    Bytes packet = co_await recv_packet();
    std::copy_n(packet.begin(), std::min(packet.size(), room.size()), room.begin());
    co_return packet.size();
  }
  // Waits until everything sent so far has been handed on by the link.
  virtual boost::asio::awaitable<void> finish() = 0;
};

}  // namespace brisvan::transfer

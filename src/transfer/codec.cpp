/*
 * Sends and receives control frames over a packet link, as a length packet followed by JSON split
 * into packets. Both directions apply the same size limit, and the reader collects packets until
 * the announced length is reached exactly. A refusal from the peer leaves the reader as an
 * exception, so callers handle only the other frames.
 */
#include "transfer/codec.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <variant>

#include "base/error.hpp"
#include "base/length_prefix.hpp"
#include "transfer/frame_json.hpp"
#include "transfer/refused.hpp"

namespace brisvan::transfer {

boost::asio::awaitable<void> write_control_frame(PacketLink& link, const Frame& frame) {
  const std::string json = frame_to_json(frame);
  // Checked before the first packet goes out, so the peer never gets a length without its body.
  if (json.empty() || json.size() > MAX_CONTROL_FRAME_BYTES) {
    throw Error("Transfer metadata is too large");
  }
  const auto length = length_prefix(static_cast<std::uint32_t>(json.size()));
  co_await link.send_packet(ByteView(length));
  const ByteView body = as_bytes(json);
  const std::size_t step = link.max_packet();
  // The step must be above zero for this to advance. With a step of 1000, a body of 2500 bytes
  // goes out as 1000, 1000 and 500.
  for (std::size_t offset = 0; offset < body.size(); offset += step) {
    co_await link.send_packet(body.subspan(offset, std::min(step, body.size() - offset)));
  }
}

boost::asio::awaitable<Frame> read_control_frame(PacketLink& link) {
  Bytes head = co_await link.recv_packet();
  if (head.size() != LENGTH_PREFIX_BYTES) throw Error("could not convert slice to array");
  const std::uint32_t n = read_length_prefix(head.data());
  if (n == 0 || n > MAX_CONTROL_FRAME_BYTES) throw Error("Invalid control frame length");
  Bytes body;
  body.reserve(n);
  while (body.size() < n) {
    Bytes packet = co_await link.recv_packet();
    // An empty packet would bring the loop no nearer its end, and a longer one would run past the
    // frame: with 8 of 10 bytes read, a packet of 3 is rejected.
    if (packet.empty() || packet.size() > n - body.size()) {
      throw Error("Invalid control data");
    }
    body.insert(body.end(), packet.begin(), packet.end());
  }
  Frame frame = parse_frame(ByteView(body));
  if (auto* refused = std::get_if<Frame::Refused>(&frame.value)) {
    throw Refused(std::move(refused->reason));
  }
  co_return frame;
}

std::string fmt_peer_refused(std::string_view reason) {
  return "Peer refused the transfer: " + std::string(reason);
}

Bytes new_file_buffer() {
  Bytes buffer;
  // Reserves capacity only; the size stays 0 until the caller adds or resizes.
  buffer.reserve(TRANSFER_BLOCK_SIZE);
  return buffer;
}

std::vector<Entry> clone_entries(const std::vector<Entry>& entries) { return entries; }

}  // namespace brisvan::transfer

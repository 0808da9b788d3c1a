#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "transfer/entry.hpp"
#include "transfer/frame.hpp"
#include "transfer/limits.hpp"
#include "transfer/packet_link.hpp"

namespace brisvan::transfer {

// One control frame: a 4-byte big-endian length packet, then the frame's
// compact JSON in packets of the link's largest size.
boost::asio::awaitable<void> write_control_frame(PacketLink& link, const Frame& frame);
// The next frame; a `refused` frame is raised as Refused.
boost::asio::awaitable<Frame> read_control_frame(PacketLink& link);

std::string fmt_peer_refused(std::string_view reason);

// An empty buffer with room for TRANSFER_BLOCK_SIZE bytes of file data.
Bytes new_file_buffer();

std::vector<Entry> clone_entries(const std::vector<Entry>& entries);

}  // namespace brisvan::transfer

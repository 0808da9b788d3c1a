#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include "transfer/packet_link.hpp"

namespace brisvan::transfer {

// The first REFUSAL_REASON_MAX_CHARS characters of message, cut between two
// characters.
std::string refusal_reason(std::string_view message);

// Writes a `refused` frame with the reason of error's outermost message and
// finishes the link. Neither step's error is raised: the transfer has failed
// already and its own error is the one that counts.
boost::asio::awaitable<void> refuse_transfer(PacketLink& link, const std::exception_ptr& error);

// Reads and drops what the peer still sends until the link ends or `limit`
// passes. A sender streaming towards its next checkpoint reads the refusal
// there, rather than meeting a link closed under it (on TCP a close with unread
// data resets the connection, which can lose the frame before it is read).
boost::asio::awaitable<void> linger_after_refusal(PacketLink& link, std::chrono::steady_clock::duration limit);

}  // namespace brisvan::transfer

#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>

#include "agent/lan/lan_limits.hpp"
#include "agent/lan/lan_stream.hpp"
#include "agent/records/signal.hpp"

namespace brisvan::lan {

inline constexpr std::size_t MAX_LAN_CERTIFICATE_LEN = 2048;
inline constexpr std::uint16_t MIN_LAN_PEER_PORT = 1024;

struct LanConnectLimits {
  Duration connect = LAN_CONNECT_TIMEOUT;  // each dialled address
  Duration io_timeout = PEER_IO_TIMEOUT;   // of the stream handed back
};

// A private IPv4 address (see is_private_lan_address) on a port of at least
// MIN_LAN_PEER_PORT.
bool is_dialable_lan_address(const records::SocketAddress& address);

// The receiving side of a LAN offer: checks it ("Invalid LAN offer"), trusts
// only its certificate, dials every dialable address at once and keeps the
// first connection that the sender accepts; the others are closed. Fails with
// "No authenticated direct LAN path" when none succeeds.
boost::asio::awaitable<LanStream> connect_lan_offer(records::LocalOffer offer, LanConnectLimits limits = {});

}  // namespace brisvan::lan

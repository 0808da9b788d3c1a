#pragma once
// What the peer connection factory builds its sockets and SCTP associations
// with: the stack's own, with the buffers sized for links that are slow or far.
#include <memory>

#include "api/packet_socket_factory.h"
#include "api/transport/sctp_transport_factory_interface.h"
#include "rtc_base/thread.h"

namespace brisvan::rtc {

// The UDP sockets' send buffer. The kernel's default (about 200 KiB, some 90
// packets by their true size) overflows as soon as the first link on the way is
// slower than SCTP's bursts. The kernel caps it at its own limit.
inline constexpr int UDP_SEND_BUFFER_BYTES = 4 << 20;
// The receive window each end grants. Every packet lost in a queue that
// overflows costs SCTP its window and often a retransmission timeout, so the
// data in flight is kept within what a slow first link holds (the send buffer
// above, a few thousand packets of queue): 2 MiB still fills 300 Mbit/s at a
// 50 ms round trip.
inline constexpr std::size_t SCTP_RECEIVE_WINDOW_BYTES = 2 << 20;

std::unique_ptr<::rtc::PacketSocketFactory> make_packet_socket_factory(::rtc::Thread* network);
std::unique_ptr<webrtc::SctpTransportFactoryInterface> make_sctp_transport_factory(::rtc::Thread* network);

}  // namespace brisvan::rtc

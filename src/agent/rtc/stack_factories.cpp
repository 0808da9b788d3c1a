/*
 * Builds the stack's stock UDP sockets and SCTP transports and steps in only to change one buffer
 * size on each path. For SCTP the change sits two levels down: the transport factory gives each
 * transport its own socket factory, and that one edits the options when the transport asks for a
 * socket. Both makers take the network thread as a bare pointer and take no ownership, so the
 * thread has to outlive the factories and what they create.
 */
#include "agent/rtc/stack_factories.hpp"

#include "media/sctp/dcsctp_transport.h"
#include "net/dcsctp/public/dcsctp_socket_factory.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "system_wrappers/include/clock.h"

namespace brisvan::rtc {

namespace {

class PacketSocketFactory final : public ::rtc::BasicPacketSocketFactory {
 public:
  using BasicPacketSocketFactory::BasicPacketSocketFactory;
  ::rtc::AsyncPacketSocket* CreateUdpSocket(const ::rtc::SocketAddress& address, uint16_t min_port,
                                            uint16_t max_port) override {
    ::rtc::AsyncPacketSocket* socket = BasicPacketSocketFactory::CreateUdpSocket(address, min_port, max_port);
    // The base class returns null when it cannot bind a port in the range. The result of SetOption
    // is not checked, so a refused size still leaves a usable socket.
    if (socket) socket->SetOption(::rtc::Socket::OPT_SNDBUF, UDP_SEND_BUFFER_BYTES);
    return socket;
  }
};

class SctpSocketFactory final : public dcsctp::DcSctpSocketFactory {
 public:
  std::unique_ptr<dcsctp::DcSctpSocketInterface> Create(absl::string_view log_prefix,
                                                        dcsctp::DcSctpSocketCallbacks& callbacks,
                                                        std::unique_ptr<dcsctp::PacketObserver> packet_observer,
                                                        const dcsctp::DcSctpOptions& options) override {
    // The options arrive const, so a copy is changed; every other setting stays as the transport
    // chose it.
    dcsctp::DcSctpOptions sized = options;
    // This is the window advertised to the peer, so it bounds what the peer has in flight towards
    // this end, not what this end sends.
    sized.max_receiver_window_buffer_size = SCTP_RECEIVE_WINDOW_BYTES;
    return DcSctpSocketFactory::Create(log_prefix, callbacks, std::move(packet_observer), sized);
  }
};

class SctpTransportFactory final : public webrtc::SctpTransportFactoryInterface {
 public:
  explicit SctpTransportFactory(::rtc::Thread* network) : network_(network) {}
  std::unique_ptr<cricket::SctpTransportInternal> CreateSctpTransport(::rtc::PacketTransportInternal* channel) override {
    return std::make_unique<webrtc::DcSctpTransport>(network_, channel, webrtc::Clock::GetRealTimeClock(),
                                                     std::make_unique<SctpSocketFactory>());
  }

 private:
  ::rtc::Thread* network_;
};

}  // namespace

std::unique_ptr<::rtc::PacketSocketFactory> make_packet_socket_factory(::rtc::Thread* network) {
  return std::make_unique<PacketSocketFactory>(network->socketserver());
}

std::unique_ptr<webrtc::SctpTransportFactoryInterface> make_sctp_transport_factory(::rtc::Thread* network) {
  return std::make_unique<SctpTransportFactory>(network);
}

}  // namespace brisvan::rtc

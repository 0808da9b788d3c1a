#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "agent/lan/lan_limits.hpp"
#include "agent/lan/op_timer.hpp"
#include "agent/lan/tls_socket.hpp"
#include "base/bytes.hpp"
#include "base/error.hpp"
#include "transfer/packet_link.hpp"

namespace brisvan::lan {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Duration = std::chrono::steady_clock::duration;

// The stream ended cleanly between two frames ("unexpected end of file"); callers
// that read until the peer closes tell this apart from a frame cut short.
class LanStreamClosed : public Error {
 public:
  LanStreamClosed() : Error("unexpected end of file", nullptr) {}
};

// One TLS session over TCP, in either role, used as a packet link of LAN frames:
// a 4-byte big-endian length of 1 to LAN_CHUNK_SIZE, then that many bytes.
// Writes gather in a buffer of our own, because TLS hands every write straight
// to the socket; dropping the stream closes the connection.
class LanStream final : public transfer::PacketLink {
 public:
  explicit LanStream(std::unique_ptr<TlsSocket> stream, Duration io_timeout = PEER_IO_TIMEOUT);
  // Not connected; only there because co_spawn hands out a value on failure too.
  LanStream() = default;
  LanStream(LanStream&&) noexcept = default;
  LanStream& operator=(LanStream&&) noexcept = default;

  std::size_t max_packet() const override { return LAN_CHUNK_SIZE; }
  // Writes one frame; frames shorter than LAN_CHUNK_SIZE are flushed at once.
  // Time-out: "Peer stopped receiving".
  asio::awaitable<void> send_packet(ByteView packet) override;
  // Flushes, then reads one frame. Time-out: "Peer stopped responding".
  asio::awaitable<Bytes> recv_packet() override;
  // recv_packet, decrypted straight into room. Time-out: "Peer stopped responding".
  asio::awaitable<std::size_t> recv_packet_into(std::span<std::uint8_t> room) override;
  // Hands everything written to the connection. Time-out: "deadline has elapsed".
  asio::awaitable<void> finish() override;

  tcp::socket& socket() { return stream_->socket(); }
  // Bytes written but not yet handed to the connection.
  std::size_t buffered() const { return pending_.size(); }

 private:
  asio::awaitable<void> write_frame(ByteView packet);
  asio::awaitable<std::uint32_t> read_frame_length();
  asio::awaitable<Bytes> read_frame();
  asio::awaitable<std::size_t> read_frame_into(std::span<std::uint8_t> room);
  asio::awaitable<void> write_pending();
  void close() noexcept;

  std::unique_ptr<TlsSocket> stream_;
  OpTimer timer_;
  Bytes pending_;
  Duration io_timeout_ = PEER_IO_TIMEOUT;
};

// The receiving end: TCP connect, no-delay, TLS as client with LAN_SERVER_NAME
// under `config` (see make_lan_client_config), the token, then the sender's
// reply byte. The whole runs within `limit`.
asio::awaitable<LanStream> connect_lan_peer(std::string token, tcp::endpoint address,
                                            std::shared_ptr<asio::ssl::context> config,
                                            Duration limit = LAN_CONNECT_TIMEOUT,
                                            Duration io_timeout = PEER_IO_TIMEOUT);

// The sending end over one accepted connection (no-delay already set by the
// caller): TLS as server, the peer's 64 token bytes compared in constant time,
// then LAN_SESSION_ACCEPTED. A wrong token gets no reply: the error is raised and
// the connection closes with the socket. The whole runs within `limit`.
asio::awaitable<LanStream> lan_session_handshake(tcp::socket socket,
                                                 std::shared_ptr<asio::ssl::context> config,
                                                 std::string token,
                                                 Duration limit = LAN_TLS_ACCEPT_TIMEOUT,
                                                 Duration io_timeout = PEER_IO_TIMEOUT);

// Sets TCP_NODELAY; a failure is the socket's error.
void set_no_delay(tcp::socket& socket);

}  // namespace brisvan::lan

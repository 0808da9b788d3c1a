#include "agent/lan/lan_stream.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

#include "agent/lan/io_error.hpp"
#include "agent/lan/within.hpp"

namespace brisvan::lan {

namespace {

using boost::system::error_code;
using asio::use_awaitable;

// A full-size frame may wait in the buffer; anything beyond it goes out first.
constexpr std::size_t WRITE_BUFFER_LIMIT = 4 + LAN_CHUNK_SIZE;

void put_be32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

void close_socket(TlsStream& stream) noexcept {
  error_code ignored;
  stream.lowest_layer().close(ignored);
}

// Reads exactly buffer.size() bytes; the end of the stream part-way raises
// `cut_text`, before any byte `clean_end` (if given).
asio::awaitable<void> read_exact(TlsStream& stream, std::span<std::uint8_t> buffer, const char* cut_text,
                                 bool clean_end_is_closed = false) {
  error_code ec;
  std::size_t n = co_await asio::async_read(stream, asio::buffer(buffer.data(), buffer.size()),
                                            asio::redirect_error(use_awaitable, ec));
  if (!ec) co_return;
  if (is_stream_end(ec)) {
    if (n == 0 && clean_end_is_closed) throw LanStreamClosed();
    throw Error::fresh(cut_text);
  }
  throw_io_error(ec);
}

asio::awaitable<void> write_all(TlsStream& stream, ByteView bytes) {
  error_code ec;
  co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(use_awaitable, ec));
  if (ec) throw_io_error(ec);
}

// The certificate check's own reason says more than the handshake's alert.
[[noreturn]] void throw_handshake_error(TlsStream& stream, const error_code& ec) {
  long verify = SSL_get_verify_result(stream.native_handle());
  if (verify != X509_V_OK) {
    try {
      throw Error::fresh(X509_verify_cert_error_string(verify));
    } catch (const Error&) {
      throw Error(ec.message());
    }
  }
  throw_io_error(ec);
}

}  // namespace

LanStream::LanStream(std::unique_ptr<TlsStream> stream, Duration io_timeout)
    : stream_(std::move(stream)), io_timeout_(io_timeout) {}

asio::awaitable<void> LanStream::send_packet(ByteView bytes) { return send_lan_packet(*this, bytes); }
asio::awaitable<Bytes> LanStream::recv_packet() { return recv_lan_packet(*this); }
asio::awaitable<void> LanStream::finish() { return flush_lan_stream(*this); }

void LanStream::close() noexcept { close_socket(*stream_); }

asio::awaitable<void> LanStream::write_pending() {
  if (pending_.empty()) co_return;
  co_await write_all(*stream_, pending_);
  pending_.clear();
}

asio::awaitable<void> send_lan_packet(LanStream& s, ByteView packet) {
  auto body = [](LanStream& s, ByteView packet) -> asio::awaitable<void> {
    if (packet.size() >= LAN_CHUNK_SIZE && !s.pending_.empty() &&
        s.pending_.size() + 4 + packet.size() > WRITE_BUFFER_LIMIT)
      co_await s.write_pending();
    std::size_t at = s.pending_.size();
    s.pending_.resize(at + 4 + packet.size());
    put_be32(s.pending_.data() + at, static_cast<std::uint32_t>(packet.size()));
    if (!packet.empty()) std::memcpy(s.pending_.data() + at + 4, packet.data(), packet.size());
    if (packet.size() < LAN_CHUNK_SIZE) co_await s.write_pending();
  };
  try {
    co_await within(s.io_timeout_, body(s, packet), [&s] { s.close(); });
  } catch (const runtime::DeadlineElapsed&) {
    throw Error::fresh("Peer stopped receiving");
  }
}

asio::awaitable<Bytes> recv_lan_packet(LanStream& s) {
  auto body = [](LanStream& s) -> asio::awaitable<Bytes> {
    co_await s.write_pending();
    std::array<std::uint8_t, 4> header{};
    co_await read_exact(*s.stream_, header, "unexpected end of file", true);
    std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                           (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    if (length == 0 || length > LAN_CHUNK_SIZE) throw Error::fresh("Invalid LAN frame length");
    Bytes packet(length);
    co_await read_exact(*s.stream_, packet, "early eof");
    co_return packet;
  };
  try {
    co_return co_await within(s.io_timeout_, body(s), [&s] { s.close(); });
  } catch (const runtime::DeadlineElapsed&) {
    throw Error::fresh("Peer stopped responding");
  }
}

asio::awaitable<void> flush_lan_stream(LanStream& s) {
  co_await within(s.io_timeout_, s.write_pending(), [&s] { s.close(); });
}

void set_no_delay(tcp::socket& socket) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) throw_io_error(ec);
}

asio::awaitable<LanStream> connect_lan_peer(std::string token, tcp::endpoint address,
                                            std::shared_ptr<asio::ssl::context> config, Duration limit,
                                            Duration io_timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto stream = std::make_unique<TlsStream>(executor, *config);
  auto steps = [](TlsStream& tls, std::string token, tcp::endpoint address) -> asio::awaitable<void> {
    error_code ec;
    co_await tls.lowest_layer().async_connect(address, asio::redirect_error(use_awaitable, ec));
    if (ec) throw_io_error(ec);
    set_no_delay(tls.next_layer());
    std::string name(LAN_SERVER_NAME);
    if (!SSL_set_tlsext_host_name(tls.native_handle(), name.c_str()))
      throw Error::fresh("Could not set the TLS server name");
    co_await tls.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(use_awaitable, ec));
    if (ec) throw_handshake_error(tls, ec);
    co_await write_all(tls, as_bytes(token));
    std::array<std::uint8_t, 1> reply{};
    co_await read_exact(tls, reply, "unexpected end of file");
    if (reply[0] != LAN_SESSION_ACCEPTED) throw Error::fresh("The LAN peer did not accept the session");
  };
  TlsStream* tls = stream.get();
  co_await within(limit, steps(*tls, std::move(token), address),
                                  [tls] { close_socket(*tls); });
  co_return LanStream(std::move(stream), io_timeout);
}

asio::awaitable<LanStream> lan_session_handshake(tcp::socket socket, std::shared_ptr<asio::ssl::context> config,
                                                 std::string token, Duration limit, Duration io_timeout) {
  auto stream = std::make_unique<TlsStream>(std::move(socket), *config);
  auto steps = [](TlsStream& tls, std::string token) -> asio::awaitable<void> {
    error_code ec;
    co_await tls.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
    if (ec) throw_io_error(ec);
    std::array<std::uint8_t, LAN_TOKEN_HEX_LEN> offered{};
    co_await read_exact(tls, offered, "early eof");
    // Every byte is compared, whatever the earlier ones gave.
    bool equal = token.size() == LAN_TOKEN_HEX_LEN &&
                 CRYPTO_memcmp(offered.data(), token.data(), LAN_TOKEN_HEX_LEN) == 0;
    if (!equal) throw Error::fresh("Invalid LAN session");
    const std::uint8_t accepted[1] = {LAN_SESSION_ACCEPTED};
    co_await write_all(tls, accepted);
  };
  TlsStream* tls = stream.get();
  co_await within(limit, steps(*tls, std::move(token)), [tls] { close_socket(*tls); });
  co_return LanStream(std::move(stream), io_timeout);
}

}  // namespace brisvan::lan

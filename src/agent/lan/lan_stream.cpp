/*
 * Carries length-prefixed packets over a TLS socket and sets up both ends of such a session.
 * Either handshake function runs its steps under one deadline and only then wraps the socket in a
 * LanStream. After that, sends and receives run through the shared timer, which closes the socket
 * on expiry, so a timed-out stream can't be used again. Outgoing bytes may wait in pending_, and a
 * receive or finish() pushes them out. A sender that stops after a bulk packet must therefore call
 * finish().
 */
#include "agent/lan/lan_stream.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/lan/io_error.hpp"
#include "base/length_prefix.hpp"
#include "runtime/deadline.hpp"

namespace brisvan::lan {

namespace {

using boost::system::error_code;

// Largest TLS record body: writes in multiples of it fill every record.
constexpr std::size_t TLS_RECORD = 16'384;

// Reads exactly buffer.size() bytes. The stream ending part-way raises
// `cut_text`; ending before the first byte raises LanStreamClosed when
// `clean_end_is_closed`, else `cut_text` as well.
asio::awaitable<void> read_exact(TlsSocket& tls, std::span<std::uint8_t> buffer, const char* cut_text,
                                 bool clean_end_is_closed = false) {
  std::size_t done = 0;
  // An empty buffer returns at once without touching the stream, which read_frame_into relies on
  // when room is empty.
  while (done < buffer.size()) {
    std::size_t n = co_await tls.read_some(buffer.subspan(done));
    if (n == 0) {
      // Only an end on a frame boundary counts as clean: two bytes of a four-byte header and then
      // the end raise cut_text.
      if (done == 0 && clean_end_is_closed) throw LanStreamClosed();
      throw Error(cut_text);
    }
    done += n;
  }
}

}  // namespace

LanStream::LanStream(std::unique_ptr<TlsSocket> stream, Duration io_timeout)
    : stream_(std::move(stream)), io_timeout_(io_timeout) {}

void LanStream::close() noexcept { stream_->close(); }

asio::awaitable<void> LanStream::write_pending() {
  if (pending_.empty()) co_return;
  co_await stream_->write_all(pending_);
  // Cleared only once the write has succeeded; write_all reads straight from this buffer while it
  // is suspended.
  pending_.clear();
}

asio::awaitable<void> LanStream::write_frame(ByteView packet) {
  auto append = [this](ByteView bytes) { pending_.insert(pending_.end(), bytes.begin(), bytes.end()); };
  append(length_prefix(static_cast<std::uint32_t>(packet.size())));
  if (packet.size() < LAN_CHUNK_SIZE) {
    append(packet);
    co_await write_pending();
    co_return;
  }
  // Bulk data: whole TLS records go out straight from the caller's bytes and
  // only the tail stays behind, so the frame is not complete at the peer until
  // the next flush or receive. Copying whole frames into the buffer would cost
  // more than the encryption.
  std::size_t lead = std::min((TLS_RECORD - pending_.size() % TLS_RECORD) % TLS_RECORD, packet.size());
  // The lead tops pending_ up to a record boundary. With only the 4-byte prefix pending, a
  // 262,144-byte packet gives a lead of 16,380, direct is 245,760 (15 records) and 4 bytes stay
  // behind.
  append(packet.first(lead));
  std::size_t rest = packet.size() - lead;
  std::size_t direct = rest / TLS_RECORD * TLS_RECORD;
  // When the rest is whole records, the last one is held back: a rest of 32,768 sends 16,384
  // directly and keeps 16,384 pending.
  if (direct == rest && direct > 0) direct -= TLS_RECORD;
  if (direct > 0) {
    // The prefix and lead must leave before the direct bytes, or the peer would read the frame out
    // of order.
    co_await write_pending();
    co_await stream_->write_all(packet.subspan(lead, direct));
  }
  append(packet.subspan(lead + direct));
}

asio::awaitable<std::uint32_t> LanStream::read_frame_length() {
  // The peer may need the tail of our last bulk frame before it can answer, so waiting for its
  // reply with that tail unsent would stall both ends.
  co_await write_pending();
  LengthPrefix header{};
  co_await read_exact(*stream_, header, "unexpected end of file", true);
  std::uint32_t length = read_length_prefix(header.data());
  // Checked before read_frame allocates, so the peer's number can't ask for more than
  // LAN_CHUNK_SIZE bytes.
  if (length == 0 || length > LAN_CHUNK_SIZE) throw Error("Invalid LAN frame length");
  co_return length;
}

asio::awaitable<Bytes> LanStream::read_frame() {
  const std::uint32_t length = co_await read_frame_length();
  Bytes packet(length);
  co_await read_exact(*stream_, packet, "early eof");
  co_return packet;
}

// Returns the frame's full length even when room was smaller, so a result above room.size() tells
// the caller that the packet was cut.
asio::awaitable<std::size_t> LanStream::read_frame_into(std::span<std::uint8_t> room) {
  const std::uint32_t length = co_await read_frame_length();
  const std::size_t kept = std::min<std::size_t>(length, room.size());
  co_await read_exact(*stream_, room.first(kept), "early eof");
  std::array<std::uint8_t, 4096> dropped;
  // The excess is read and thrown away so that the next read starts at a header. With room for
  // 1,000 bytes and a frame of 6,000, the loop drops 4,096 and then 904.
  for (std::size_t left = length - kept; left > 0;) {
    const std::size_t n = std::min(left, dropped.size());
    co_await read_exact(*stream_, std::span(dropped).first(n), "early eof");
    left -= n;
  }
  co_return length;
}

asio::awaitable<void> LanStream::send_packet(ByteView packet) {
  try {
    co_await timer_.run(io_timeout_, write_frame(packet), *stream_);
  } catch (const runtime::DeadlineElapsed&) {
    throw Error("Peer stopped receiving");
  }
}

asio::awaitable<Bytes> LanStream::recv_packet() {
  try {
    // One limit covers both the flush and the whole frame.
    co_return co_await timer_.run(io_timeout_, read_frame(), *stream_);
  } catch (const runtime::DeadlineElapsed&) {
    throw Error("Peer stopped responding");
  }
}

asio::awaitable<std::size_t> LanStream::recv_packet_into(std::span<std::uint8_t> room) {
  try {
    co_return co_await timer_.run(io_timeout_, read_frame_into(room), *stream_);
  } catch (const runtime::DeadlineElapsed&) {
    throw Error("Peer stopped responding");
  }
}

asio::awaitable<void> LanStream::finish() { co_await timer_.run(io_timeout_, write_pending(), *stream_); }

void set_no_delay(tcp::socket& socket) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) throw_io_error(ec);
}

asio::awaitable<LanStream> connect_lan_peer(std::string token, tcp::endpoint address,
                                            std::shared_ptr<asio::ssl::context> config, Duration limit,
                                            Duration io_timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto stream = std::make_unique<TlsSocket>(tcp::socket(executor), *config, TlsSocket::Role::Client);
  std::string name(LAN_SERVER_NAME);
  // The name goes into the client's first handshake message, so it must be set before handshake().
  if (!SSL_set_tlsext_host_name(stream->native_handle(), name.c_str()))
    throw Error("Could not set the TLS server name");
  // The lambda captures nothing and takes its values as parameters, because those are kept in the
  // coroutine frame while captures would stay in the lambda object.
  auto steps = [](TlsSocket& tls, std::string token, tcp::endpoint address) -> asio::awaitable<void> {
    error_code ec;
    co_await tls.socket().async_connect(address, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw_io_error(ec);
    set_no_delay(tls.socket());
    co_await tls.handshake();
    co_await tls.write_all(as_bytes(token));
    std::array<std::uint8_t, 1> reply{};
    // A sender that refuses the token closes without replying, which shows up here as the end of
    // the stream.
    co_await read_exact(tls, reply, "unexpected end of file");
    if (reply[0] != LAN_SESSION_ACCEPTED) throw Error("The LAN peer did not accept the session");
  };
  // The heap object stays put and is owned by this coroutine until the steps are over, so the
  // steps and the expiry handler can use a plain pointer.
  TlsSocket* tls = stream.get();
  co_await runtime::with_deadline(limit, steps(*tls, std::move(token), address), [tls] { tls->close(); });
  co_return LanStream(std::move(stream), io_timeout);
}

asio::awaitable<LanStream> lan_session_handshake(tcp::socket socket, std::shared_ptr<asio::ssl::context> config,
                                                 std::string token, Duration limit, Duration io_timeout) {
  auto stream = std::make_unique<TlsSocket>(std::move(socket), *config, TlsSocket::Role::Server);
  auto steps = [](TlsSocket& tls, std::string token) -> asio::awaitable<void> {
    co_await tls.handshake();
    std::array<std::uint8_t, LAN_TOKEN_HEX_LEN> offered{};
    co_await read_exact(tls, offered, "early eof");
    // Every byte is compared, whatever the earlier ones gave.
    bool equal = token.size() == LAN_TOKEN_HEX_LEN &&
                 CRYPTO_memcmp(offered.data(), token.data(), LAN_TOKEN_HEX_LEN) == 0;
    if (!equal) throw Error("Invalid LAN session");
    // Sent only after the token matched; connect_lan_peer waits for this byte before it returns a
    // stream.
    const std::uint8_t accepted[1] = {LAN_SESSION_ACCEPTED};
    co_await tls.write_all(accepted);
  };
  TlsSocket* tls = stream.get();
  co_await runtime::with_deadline(limit, steps(*tls, std::move(token)), [tls] { tls->close(); });
  co_return LanStream(std::move(stream), io_timeout);
}

}  // namespace brisvan::lan

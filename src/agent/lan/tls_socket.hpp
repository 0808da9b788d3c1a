#pragma once

#include <openssl/ssl.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"

namespace brisvan::lan {

// OpenSSL straight on a non-blocking TCP socket, with Asio only waiting for
// readiness. Records go between OpenSSL and the kernel without the extra copies
// through a memory BIO pair, which is what keeps bulk data near raw TLS speed.
class TlsSocket {
 public:
  enum class Role { Client, Server };

  TlsSocket(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& config, Role role);
  ~TlsSocket();
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  boost::asio::ip::tcp::socket& socket() { return socket_; }
  SSL* native_handle() { return ssl_; }

  boost::asio::awaitable<void> handshake();
  // Some bytes, or 0 when the stream has ended (a TLS close or a bare TCP close).
  boost::asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buffer);
  boost::asio::awaitable<void> write_all(ByteView bytes);
  void close() noexcept;

 private:
  boost::asio::awaitable<void> wait_for(int ssl_error);
  [[noreturn]] void fail(int ssl_error);

  boost::asio::ip::tcp::socket socket_;
  SSL* ssl_ = nullptr;
};

}  // namespace brisvan::lan

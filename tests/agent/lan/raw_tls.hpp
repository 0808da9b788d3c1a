/*
 * Supplies blocking TLS peers whose bytes and closes a test controls one by one. A socket from
 * raw_connect or RawListener::accept is passed to RawTls together with a context from
 * raw_client_ctx or raw_server_ctx, and RawTls then owns the socket, while the context stays with
 * the caller. The calls block, so the peer under test has to make progress elsewhere, for instance
 * on another thread.
 */
#pragma once

// Peers for the LAN link tests written straight against OpenSSL and blocking
// sockets, so that a test can make one side misbehave on purpose.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/lan/lan_certificate.hpp"
#include "base/length_prefix.hpp"

namespace brisvan::lan::test {

inline void fail(const std::string& what) { throw std::runtime_error(what); }

// A TLS session on a blocking socket; either role.
class RawTls {
 public:
  // Completes the whole handshake before it returns, as server or client, so a RawTls that exists
  // is ready for data.
  RawTls(int fd, SSL_CTX* ctx, bool server) : fd_(fd), ssl_(SSL_new(ctx)) {
    SSL_set_fd(ssl_, fd_);
    if ((server ? SSL_accept(ssl_) : SSL_connect(ssl_)) != 1) fail("raw TLS handshake failed");
  }
  ~RawTls() {
    SSL_free(ssl_);
    // SSL_set_fd leaves the descriptor with its owner, so SSL_free does not close it. Neither call
    // sends close_notify; a test that wants one calls close_orderly.
    if (fd_ >= 0) ::close(fd_);
  }
  RawTls(const RawTls&) = delete;
  RawTls& operator=(const RawTls&) = delete;

  void write(const void* data, std::size_t n) {
    // Lets write_frame send an empty body as a header alone.
    if (n == 0) return;
    std::size_t written = 0;
    if (SSL_write_ex(ssl_, data, n, &written) != 1 || written != n) fail("raw TLS write failed");
  }
  void write(const std::vector<std::uint8_t>& b) { write(b.data(), b.size()); }
  void write_frame(const std::vector<std::uint8_t>& body) {
    // Header and body go out in separate writes and thus in separate TLS records, so the peer has
    // to join them itself.
    write(frame_header(static_cast<std::uint32_t>(body.size())));
    write(body);
  }
  // Fills the buffer; false when the stream ends first.
  bool read_exact(void* data, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (n > 0) {
      std::size_t got = 0;
      // One call yields at most one record, hence the loop. An orderly end, a reset and a TLS
      // error all give false.
      if (SSL_read_ex(ssl_, p, n, &got) != 1) return false;
      p += got;
      n -= got;
    }
    return true;
  }
  std::vector<std::uint8_t> read_frame() {
    std::uint8_t h[4];
    if (!read_exact(h, 4)) fail("raw TLS stream ended");
    std::size_t n = read_length_prefix(h);
    std::vector<std::uint8_t> body(n);
    if (!read_exact(body.data(), n)) fail("raw TLS stream ended");
    return body;
  }
  // Orderly close: close_notify, then the TCP connection.
  void close_orderly() {
    // A single call sends close_notify without waiting for the peer's. The descriptor stays open
    // until the destructor.
    SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_RDWR);
  }
  // Abrupt close: the TCP connection only.
  void close_abrupt() { ::shutdown(fd_, SHUT_RDWR); }

  int fd() const { return fd_; }
  static std::vector<std::uint8_t> frame_header(std::uint32_t n) {
    auto prefix = length_prefix(n);
    return {prefix.begin(), prefix.end()};
  }

 private:
  int fd_;
  SSL* ssl_;
};

// The context keeps its own hold on certificate and key, so cert may go away first. The caller
// releases it with SSL_CTX_free.
inline SSL_CTX* raw_server_ctx(const LanCertificate& cert) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_ASN1(ctx, static_cast<int>(cert.der.size()), cert.der.data());
  SSL_CTX_use_PrivateKey(ctx, cert.key.get());
  return ctx;
}

inline SSL_CTX* raw_client_ctx() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Accepts whatever certificate the server shows, so a test gets past TLS to the token.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  return ctx;
}

// A listening socket on 127.0.0.1 with a system-chosen port.
class RawListener {
 public:
  explicit RawListener(int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before listen, because accepted sockets inherit the size and the TCP window is
    // negotiated from it.
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) fail("listen");
    // The port was left at 0 for the bind, so the chosen one has to be asked for.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RawListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  // Waits without a limit, and the caller owns the returned descriptor.
  int accept() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) fail("accept");
    return c;
  }

 private:
  int fd_;
  std::uint16_t port_;
};

inline int raw_connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("connect");
  return fd;
}

}  // namespace brisvan::lan::test

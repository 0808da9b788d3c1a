#include "agent/lan/tls_socket.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "agent/lan/io_error.hpp"
#include "base/error.hpp"

namespace brisvan::lan {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Records that write_all gathers before it hands them to the socket at once.
constexpr std::size_t GATHER_BYTES = 262'144;
// What one receive call asks the socket for. OpenSSL's own read-ahead would move
// the unread rest of its buffer to the front before every record; this buffer
// hands out each byte once.
constexpr std::size_t RECEIVE_BYTES = 262'144;

// What the BIO needs of its socket. The descriptor is read at every call, so a
// closed socket gives EBADF rather than reaching whatever reuses the number.
struct Link {
  explicit Link(tcp::socket* s) : socket(s) {}
  tcp::socket* socket;
  bool ended = false;
  int last_errno = 0;
  // While set, records gather in `out`: one send for many records saves the
  // kernel a segment, and the peer a wake-up, per record.
  bool gather = false;
  std::vector<std::uint8_t> out;
  std::size_t out_sent = 0;
  // Received and not yet read by OpenSSL: [in_at, in_end).
  std::vector<std::uint8_t> in;
  std::size_t in_at = 0;
  std::size_t in_end = 0;
};

int last_socket_error() {
#ifdef _WIN32
  return WSAGetLastError();
#else
  return errno;
#endif
}

bool would_block(int e) {
#ifdef _WIN32
  return e == WSAEWOULDBLOCK || e == WSAEINTR;
#else
  return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
#endif
}

// Some bytes to the socket: how many it took, or -1 with the error noted (a
// retry flag for a full socket).
long send_some(BIO* bio, Link* link, const std::uint8_t* data, std::size_t size) {
#ifdef _WIN32
  int n = ::send(link->socket->native_handle(), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
#else
  // No SIGPIPE for a peer that went away: the error comes back as EPIPE.
  ssize_t n = ::send(link->socket->native_handle(), data, size, MSG_NOSIGNAL);
#endif
  if (n >= 0) return static_cast<long>(n);
  int e = last_socket_error();
  if (would_block(e)) BIO_set_retry_write(bio);
  else link->last_errno = e;
  return -1;
}

// Hands every gathered byte to the socket; false when it takes no more for now
// (retry flag) or fails (error noted).
bool send_gathered(BIO* bio, Link* link) {
  while (link->out_sent < link->out.size()) {
    long n = send_some(bio, link, link->out.data() + link->out_sent, link->out.size() - link->out_sent);
    if (n < 0) return false;
    link->out_sent += static_cast<std::size_t>(n);
  }
  link->out.clear();
  link->out_sent = 0;
  return true;
}

int link_write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  auto* link = static_cast<Link*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (link->gather) {
    if (link->out.size() >= GATHER_BYTES && !send_gathered(bio, link)) return 0;
    link->out.insert(link->out.end(), bytes, bytes + size);
    *written = size;
    return 1;
  }
  // Gathered bytes go first, whatever writes next.
  if (!send_gathered(bio, link)) return 0;
  long n = send_some(bio, link, bytes, size);
  if (n < 0) return 0;
  *written = static_cast<std::size_t>(n);
  return 1;
}

int link_read(BIO* bio, char* data, std::size_t size, std::size_t* got) {
  auto* link = static_cast<Link*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (link->in_at < link->in_end) {
    const std::size_t n = std::min(size, link->in_end - link->in_at);
    std::memcpy(data, link->in.data() + link->in_at, n);
    link->in_at += n;
    *got = n;
    return 1;
  }
  if (link->in.empty()) link->in.resize(RECEIVE_BYTES);
  char* into = size >= link->in.size() ? data : reinterpret_cast<char*>(link->in.data());
  const std::size_t room = size >= link->in.size() ? size : link->in.size();
#ifdef _WIN32
  int n = ::recv(link->socket->native_handle(), into, static_cast<int>(room), 0);
#else
  ssize_t n = ::recv(link->socket->native_handle(), into, room, 0);
#endif
  if (n > 0 && into == data) {
    *got = static_cast<std::size_t>(n);
    return 1;
  }
  if (n > 0) {
    link->in_end = static_cast<std::size_t>(n);
    link->in_at = std::min(size, link->in_end);
    std::memcpy(data, link->in.data(), link->in_at);
    *got = link->in_at;
    return 1;
  }
  *got = 0;
  if (n == 0) {
    link->ended = true;
    return 0;
  }
  int e = last_socket_error();
  if (would_block(e)) BIO_set_retry_read(bio);
  else link->last_errno = e;
  return 0;
}

long link_ctrl(BIO* bio, int cmd, long, void*) {
  auto* link = static_cast<Link*>(BIO_get_data(bio));
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      BIO_clear_retry_flags(bio);
      return !link || send_gathered(bio, link) ? 1 : 0;
    case BIO_CTRL_EOF:
      return link && link->ended ? 1 : 0;
    default:
      return 0;
  }
}

BIO_METHOD* link_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "brisvan tcp");
    if (!m) return m;
    BIO_meth_set_write_ex(m, link_write);
    BIO_meth_set_read_ex(m, link_read);
    BIO_meth_set_ctrl(m, link_ctrl);
    BIO_meth_set_create(m, [](BIO* bio) {
      BIO_set_init(bio, 1);
      return 1;
    });
    BIO_meth_set_destroy(m, [](BIO* bio) {
      delete static_cast<Link*>(BIO_get_data(bio));
      return 1;
    });
    return m;
  }();
  return method;
}

// OpenSSL's reason for the first queued error; the queue is emptied.
std::string ssl_reason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Each OpenSSL call starts with an empty error queue and no stale socket error.
void begin_call(SSL* ssl) {
  ERR_clear_error();
  static_cast<Link*>(BIO_get_data(SSL_get_rbio(ssl)))->last_errno = 0;
}

}  // namespace

TlsSocket::TlsSocket(tcp::socket socket, asio::ssl::context& config, Role role) : socket_(std::move(socket)) {
  ssl_ = SSL_new(config.native_handle());
  BIO* bio = BIO_new(link_method());
  if (!ssl_ || !bio) {
    BIO_free(bio);
    SSL_free(ssl_);
    ssl_ = nullptr;
    throw Error("Could not start a TLS session: " + ssl_reason());
  }
  BIO_set_data(bio, new Link(&socket_));
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The BIO reads ahead itself (see RECEIVE_BYTES).
  SSL_set_read_ahead(ssl_, 0);
  if (role == Role::Server) SSL_set_accept_state(ssl_);
  else SSL_set_connect_state(ssl_);
}

TlsSocket::~TlsSocket() {
  // No close_notify: dropping the stream just ends the connection.
  SSL_free(ssl_);
}

void TlsSocket::close() noexcept {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

asio::awaitable<void> TlsSocket::wait_for(int ssl_error) {
  boost::system::error_code ec;
  auto wait = ssl_error == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write;
  co_await socket_.async_wait(wait, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw_io_error(ec);
}

void TlsSocket::fail(int ssl_error) {
  auto* link = static_cast<Link*>(BIO_get_data(SSL_get_rbio(ssl_)));
  if (ssl_error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    if (link->last_errno) throw os_error_from_errno(link->last_errno);
    throw Error("unexpected end of file");
  }
  if (ssl_error == SSL_ERROR_SSL || ssl_error == SSL_ERROR_SYSCALL) throw Error(ssl_reason());
  if (ssl_error == SSL_ERROR_ZERO_RETURN) throw Error("unexpected end of file");
  throw Error("TLS error " + std::to_string(ssl_error));
}

asio::awaitable<void> TlsSocket::handshake() {
  if (!socket_.non_blocking()) socket_.non_blocking(true);
  for (;;) {
    begin_call(ssl_);
    int rc = SSL_do_handshake(ssl_);
    if (rc == 1) co_return;
    int e = SSL_get_error(ssl_, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      co_await wait_for(e);
      continue;
    }
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      // The certificate check's own reason says more than the alert.
      std::string outer = ERR_peek_error() ? ssl_reason() : "certificate verify failed";
      try {
        throw Error(X509_verify_cert_error_string(verify));
      } catch (const Error&) {
        throw Error::chained(outer);
      }
    }
    fail(e);
  }
}

asio::awaitable<std::size_t> TlsSocket::read_some(std::span<std::uint8_t> buffer) {
  for (;;) {
    begin_call(ssl_);
    std::size_t got = 0;
    if (SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got) == 1) co_return got;
    int e = SSL_get_error(ssl_, 0);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      co_await wait_for(e);
      continue;
    }
    auto* link = static_cast<Link*>(BIO_get_data(SSL_get_rbio(ssl_)));
    unsigned long queued = ERR_peek_error();
    bool ended = e == SSL_ERROR_ZERO_RETURN ||
                 (e == SSL_ERROR_SSL && ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
                 (e == SSL_ERROR_SYSCALL && queued == 0 && link->ended);
    if (ended) {
      ERR_clear_error();
      co_return 0;
    }
    fail(e);
  }
}

asio::awaitable<void> TlsSocket::write_all(ByteView bytes) {
  BIO* bio = SSL_get_wbio(ssl_);
  auto* link = static_cast<Link*>(BIO_get_data(bio));
  struct Gathering {
    Link* link;
    explicit Gathering(Link* l) : link(l) { link->gather = true; }
    ~Gathering() { link->gather = false; }
  };
  {
    Gathering gathering(link);
    while (!bytes.empty()) {
      begin_call(ssl_);
      std::size_t written = 0;
      if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1) {
        if (written == 0) throw Error("write zero");
        bytes = bytes.subspan(written);
        continue;
      }
      int e = SSL_get_error(ssl_, 0);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        co_await wait_for(e);
        continue;
      }
      fail(e);
    }
  }
  for (;;) {
    begin_call(ssl_);
    BIO_clear_retry_flags(bio);
    if (send_gathered(bio, link)) co_return;
    if (!BIO_should_retry(bio)) fail(SSL_ERROR_SYSCALL);
    co_await wait_for(SSL_ERROR_WANT_WRITE);
  }
}

}  // namespace brisvan::lan

/*
 * Accepts loopback connections on one thread and gives each a thread of its own, which does the
 * TLS handshake, reads the upgrade request and then runs the test's script. Plain and TLS streams
 * sit in one variant, and with_ws runs the same generic code on whichever is there. The live
 * connections are listed under a mutex so that the destructor can shut their sockets down and wake
 * scripts blocked in a read. Shutdown follows a fixed order: flag, gate, acceptor, sockets,
 * threads.
 */
#include "support/tls/websocket_server.hpp"

#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>

namespace brisvan::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Blocks until the whole upgrade request is in, and throws if the handshake or the read fails. The
// request is kept unanswered, so a script can inspect it before it calls accept() or refuse().
WsConnection::WsConnection(tcp::socket socket, asio::ssl::context* tls, std::shared_ptr<Gate> stopped)
    : stopped_(std::move(stopped)) {
  beast::flat_buffer buffer;
  if (tls) {
    auto ws = std::make_unique<TlsWs>(std::move(socket), *tls);
    ws->next_layer().handshake(asio::ssl::stream_base::server);
    http::read(ws->next_layer(), buffer, request_);
    ws_ = std::move(ws);
  } else {
    auto ws = std::make_unique<PlainWs>(std::move(socket));
    http::read(ws->next_layer(), buffer, request_);
    ws_ = std::move(ws);
  }
  with_ws([this](auto& ws) {
    // Beast calls this from inside a read on the script's thread, so a pong is recorded once the
    // script reads. The callback keeps `this`, so the connection must stay at its address.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lock(pongs_mutex_);
      pongs_.emplace_back(payload);
    });
  });
}

template <class F>
void WsConnection::with_ws(F&& f) {
  std::visit([&](auto& ws) { f(*ws); }, ws_);
}

tcp::socket& WsConnection::socket() {
  tcp::socket* out = nullptr;
  with_ws([&](auto& ws) { out = &beast::get_lowest_layer(ws); });
  return *out;
}

int WsConnection::native_fd() { return socket().native_handle(); }

void WsConnection::accept() {
  // Passing the stored request makes Beast answer it instead of reading another from the socket.
  with_ws([&](auto& ws) { ws.accept(request_); });
}

void WsConnection::refuse(http::status status) {
  http::response<http::string_body> response{status, 11};
  response.body() = "refused";
  // Sets Content-Length, which tells the client where the body ends.
  response.prepare_payload();
  with_ws([&](auto& ws) { http::write(ws.next_layer(), response); });
  drop();
}

void WsConnection::send_text(const std::string& text) {
  with_ws([&](auto& ws) {
    // The message type stays set on the stream, so both send methods set it anew.
    ws.text(true);
    ws.write(asio::buffer(text));
  });
}

void WsConnection::send_binary(const std::string& bytes) {
  with_ws([&](auto& ws) {
    ws.binary(true);
    ws.write(asio::buffer(bytes));
  });
}

void WsConnection::ping(const std::string& payload) {
  with_ws([&](auto& ws) { ws.ping(websocket::ping_data(payload)); });
}

void WsConnection::close(std::optional<std::uint16_t> code) {
  beast::error_code ignored;
  websocket::close_reason reason;
  if (code) reason = websocket::close_reason(*code);
  // Blocks until the peer's close frame arrives or the connection fails; either way the script
  // goes on.
  with_ws([&](auto& ws) { ws.close(reason, ignored); });
}

void WsConnection::hold_after_close_frame(std::uint16_t code) {
  // Written by hand below the WebSocket layer, since Beast's close() would wait for the reply.
  // 0x88 is a final close frame and 0x02 its payload length; the code follows high byte first, so
  // 1001 (0x03E9) goes out as 03 E9.
  const unsigned char frame[4] = {0x88, 0x02, static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
  with_ws([&](auto& ws) { asio::write(ws.next_layer(), asio::buffer(frame)); });
  hold();
}

void WsConnection::drop() {
  beast::error_code ignored;
  socket().shutdown(tcp::socket::shutdown_both, ignored);
  socket().close(ignored);
}

std::optional<std::string> WsConnection::read_text() {
  std::optional<std::string> out;
  with_ws([&](auto& ws) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    // Pings are answered and pongs recorded in here too. A close frame from the peer comes back as
    // an error, so it ends in nullopt like a lost connection.
    ws.read(buffer, ec);
    if (!ec) out = beast::buffers_to_string(buffer.data());
  });
  return out;
}

void WsConnection::wait_end() {
  while (read_text()) {
  }
}

std::vector<std::string> WsConnection::pongs() const {
  std::lock_guard lock(pongs_mutex_);
  return pongs_;
}

void WsConnection::shrink_receive_buffer() {
  beast::error_code ignored;
  socket().set_option(asio::socket_base::receive_buffer_size(4096), ignored);
}

WsServer::WsServer(Script script, const TestCertificates* certificates)
    : script_(std::move(script)), secure_(certificates != nullptr), acceptor_(io_) {
  if (certificates) {
    tls_.emplace(asio::ssl::context::tls_server);
    tls_->use_certificate_chain(asio::buffer(certificates->server_cert_pem));
    tls_->use_private_key(asio::buffer(certificates->server_key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free one, read back after the bind. Listening starts before the
  // thread does, so a client may connect as soon as the constructor returns.
  tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
  acceptor_.open(at.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(at);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

WsServer::~WsServer() {
  // Must be set before the wake-up connection, or the accept loop would serve that one and block
  // again.
  stopping_ = true;
  stopped_->open();
  {
    // Wakes the blocking accept.
    tcp::socket wake(io_);
    beast::error_code ignored;
    wake.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ignored);
    // Once this thread is gone, `threads_` no longer grows and can be walked without a lock.
    acceptor_thread_.join();
  }
  {
    std::lock_guard lock(mutex_);
    for (auto* connection : live_) ::shutdown(connection->native_fd(), SHUT_RDWR);
  }
  // Joined with the mutex released, because the threads take it to leave `live_`.
  for (auto& thread : threads_) thread.join();
}

std::string WsServer::url(const std::string& host) const {
  return std::string(secure_ ? "wss://" : "ws://") + host + ":" + std::to_string(port_) + "/api/socket";
}

void WsServer::accept_loop() {
  for (;;) {
    tcp::socket socket(io_);
    beast::error_code ec;
    acceptor_.accept(socket, ec);
    if (stopping_) return;
    if (ec) continue;
    // Counted at the TCP accept, so a client that later fails the TLS handshake counts as well.
    ++connections_;
    threads_.emplace_back([this, socket = std::move(socket)]() mutable {
      std::optional<WsConnection> connection;
      try {
        connection.emplace(std::move(socket), tls_ ? &*tls_ : nullptr, stopped_);
      } catch (const std::exception&) {
        return;  // the agent gave up during TLS or sent no request
      }
      {
        std::lock_guard lock(mutex_);
        live_.push_back(&*connection);
      }
      try {
        script_(*connection);
      } catch (const std::exception&) {
        // The agent going away mid-script is what many scripts test.
      }
      // Leaving the list and closing the socket happen under one lock, so the destructor cannot
      // call shutdown on a descriptor already closed and perhaps reused.
      std::lock_guard lock(mutex_);
      live_.erase(std::find(live_.begin(), live_.end(), &*connection));
      connection.reset();
    });
  }
}

}  // namespace brisvan::test

#pragma once

// A small WebSocket server on loopback for tests, plain or over TLS, written with
// Beast's blocking calls so that each test scripts its side of a connection as
// straight-line code on a thread of its own.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/tls/test_ca.hpp"

namespace brisvan::test {

// Closed until opened once.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// One accepted connection, its upgrade request read but not yet answered.
class WsConnection {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  const Request& request() const { return request_; }

  // Completes the upgrade, or answers it with an HTTP error and closes.
  void accept();
  void refuse(boost::beast::http::status status);

  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);
  void ping(const std::string& payload);
  // A close frame with this code, or none; then waits for the agent's reply.
  void close(std::optional<std::uint16_t> code);
  // Writes a close frame with this code, then holds without reading or closing.
  void hold_after_close_frame(std::uint16_t code);
  // Drops the TCP connection without a close frame.
  void drop();

  // The next text message; nullopt when the connection ends first.
  std::optional<std::string> read_text();
  // Reads until the agent goes away.
  void wait_end();
  // Pong payloads seen so far, during reads.
  std::vector<std::string> pongs() const;
  // A small receive buffer, so that writes to a script that stops reading stall soon.
  void shrink_receive_buffer();
  // Waits, without reading, until the server is being destroyed.
  void hold() { stopped_->wait(); }

  WsConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls, std::shared_ptr<Gate> stopped);
  int native_fd();

 private:
  template <class F>
  void with_ws(F&& f);
  boost::asio::ip::tcp::socket& socket();

  using PlainWs = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
  using TlsWs = boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;
  std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws_;
  Request request_;
  std::shared_ptr<Gate> stopped_;
  mutable std::mutex pongs_mutex_;
  std::vector<std::string> pongs_;
};

class WsServer {
 public:
  using Script = std::function<void(WsConnection&)>;

  // Plain when `certificates` is null. Each connection runs `script` on a thread
  // of its own; the connection is dropped when the script returns.
  explicit WsServer(Script script, const TestCertificates* certificates = nullptr);
  ~WsServer();

  std::uint16_t port() const { return port_; }
  // "ws://127.0.0.1:<port>/api/socket", or wss with `host`.
  std::string url(const std::string& host = "127.0.0.1") const;
  std::size_t connections() const { return connections_.load(); }

 private:
  void accept_loop();

  Script script_;
  bool secure_;
  boost::asio::io_context io_;
  std::optional<boost::asio::ssl::context> tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<Gate> stopped_ = std::make_shared<Gate>();
  std::atomic<std::size_t> connections_{0};
  std::mutex mutex_;
  std::vector<WsConnection*> live_;
  std::vector<std::thread> threads_;
  std::thread acceptor_thread_;
};

}  // namespace brisvan::test

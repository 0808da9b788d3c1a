#pragma once

// A server on loopback that answers each connection with a scripted reply, over
// TLS with a test certificate or in plain TCP, and records what it was sent.
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_pki.hpp"

namespace brisvan::service::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// One reply: pieces written with a pause before each; then the connection is
// closed, or held open until the server stops.
struct Reply {
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pause{0};
  };
  std::vector<Piece> pieces;
  bool hold_open = false;
  bool read_request = true;

  static Reply text(unsigned status_line_code, std::string reason, std::string body,
                    std::string extra_headers = "") {
    return Reply{{{"HTTP/1.1 " + std::to_string(status_line_code) + " " + reason + "\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body}}};
  }
  static Reply json(std::string body) { return text(200, "OK", std::move(body), "Content-Type: application/json\r\n"); }
};

class ScriptedServer {
 public:
  // With pki, the server speaks TLS with its server certificate.
  explicit ScriptedServer(std::optional<brisvan::test::TestPki> pki = std::nullopt,
                          const std::string& address = "127.0.0.1")
      : tls_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address(address), 0}) {
    if (pki) {
      secure_ = true;
      tls_.use_certificate_chain(asio::buffer(pki->server_cert_pem));
      tls_.use_private_key(asio::buffer(pki->server_key_pem), asio::ssl::context::pem);
      SSL_CTX_set_tlsext_servername_callback(tls_.native_handle(), +[](SSL*, int*, void*) { return 0; });
    }
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ScriptedServer() {
    io_.stop();
    thread_.join();
  }

  int port() const { return acceptor_.local_endpoint().port(); }
  std::string base(const std::string& host = "localhost") const {
    return std::string(secure_ ? "https" : "http") + "://" + host + ":" + std::to_string(port());
  }

  // Replies are used one per connection, in order; the last one also for every later connection.
  void reply(Reply r) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(r));
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::vector<std::string> server_names() const {
    std::lock_guard lock(mutex_);
    return server_names_;
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  Reply next_reply() {
    std::lock_guard lock(mutex_);
    ++connections_;
    if (replies_.empty()) return Reply::text(500, "Internal Server Error", "no reply scripted");
    return replies_[std::min(next_++, replies_.size() - 1)];
  }

  template <class Stream>
  asio::awaitable<void> exchange(Stream& stream, Reply reply) {
    if (reply.read_request) {
      std::string data;
      auto head = co_await asio::async_read_until(stream, asio::dynamic_buffer(data), "\r\n\r\n", asio::use_awaitable);
      std::size_t length = 0;
      std::string lower;
      for (char c : data.substr(0, head)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::stoul(lower.substr(at + 17));
      }
      if (data.size() < head + length) {
        co_await asio::async_read(stream, asio::dynamic_buffer(data), asio::transfer_exactly(head + length - data.size()),
                                  asio::use_awaitable);
      }
      std::lock_guard lock(mutex_);
      requests_.push_back(data);
    }
    for (auto& piece : reply.pieces) {
      if (piece.pause.count() > 0) {
        asio::steady_timer timer(io_, piece.pause);
        co_await timer.async_wait(asio::use_awaitable);
      }
      co_await asio::async_write(stream, asio::buffer(piece.bytes), asio::use_awaitable);
    }
    if (reply.hold_open) {
      asio::steady_timer timer(io_, 1h);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

  asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    try {
      Reply reply = next_reply();
      if (!secure_) {
        co_await exchange(socket, std::move(reply));
        co_return;
      }
      asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      if (const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) {
        std::lock_guard lock(mutex_);
        server_names_.push_back(name);
      }
      co_await exchange(stream, std::move(reply));
    } catch (...) {
      // A client that gave up or refused the certificate ends its connection.
    }
  }

  asio::io_context io_;
  asio::ssl::context tls_;
  bool secure_ = false;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Reply> replies_;
  std::size_t next_ = 0;
  std::vector<std::string> requests_;
  std::vector<std::string> server_names_;
  int connections_ = 0;
};

}  // namespace brisvan::service::test

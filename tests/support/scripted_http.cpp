/*
 * Answers HTTP requests from a table of replies on one background thread, one connection at a time
 * and one request per connection. That thread shares replies_ and requests_ with the test's calls
 * under mutex_. The constructor returns once the port is known, and the destructor sets stopping_,
 * wakes the thread and joins it.
 */
#include "support/scripted_http.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace brisvan::test {

namespace {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct Server {
  asio::io_context io;
  // Port 0 lets the system pick a free one. The acceptor listens as soon as it is constructed, so
  // clients can connect before the first accept.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};
}  // namespace

// The acceptor lives in the serving thread; the constructor waits for its port.
ScriptedHttpServer::ScriptedHttpServer() {
  std::promise<std::uint16_t> ready;
  auto port = ready.get_future();
  thread_ = std::thread([this, &ready] {
    Server server;
    ready.set_value(server.acceptor.local_endpoint().port());
    for (;;) {
      tcp::socket socket(server.io);
      boost::system::error_code ec;
      server.acceptor.accept(socket, ec);
      // Tested before anything is read, so the destructor's wake-up connection is not taken for a
      // request.
      if (stopping_) return;
      if (ec) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) continue;
      Request seen{std::string(request.method_string()), std::string(request.target()),
                   std::string(request[http::field::content_type]), std::string(request[http::field::authorization]),
                   request.body()};
      // The target must match exactly, query included: a reply set for "/a" does not serve
      // "/a?b=1".
      Reply reply{404, ""};
      {
        // The request is recorded before the reply goes out, so a client that has its answer will
        // find its request in requests(). The lock ends before the write, so a slow client does
        // not hold up the test.
        std::lock_guard lock(mutex_);
        requests_.push_back(seen);
        if (auto it = replies_.find(seen.target); it != replies_.end()) reply = it->second;
      }
      http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
      response.set(http::field::content_type, "application/json");
      // The loop reads one request per connection, so the client is told that the connection
      // closes.
      response.keep_alive(false);
      response.body() = reply.body;
      // Derives Content-Length from the body, so the body must be set by now.
      response.prepare_payload();
      http::write(socket, response, ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  });
  port_ = port.get();
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // Set before the connection is made; otherwise the thread could wake, see false and block in
  // accept again.
  stopping_ = true;
  // One connection wakes the blocking accept.
  try {
    asio::io_context io;
    tcp::socket wake(io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  } catch (const std::exception&) {
  }
  thread_.join();
}

std::string ScriptedHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ScriptedHttpServer::set_reply(const std::string& target, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[target] = std::move(reply);
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace brisvan::test

/*
 * Common ground for the LAN tests: a runtime, a certificate with matching TLS contexts for both
 * sides, and a token. A test connects a stream of ours either to a raw OpenSSL sender that runs a
 * script on its own thread, or to a second stream of ours. Blocking calls are made from the test's
 * thread, so the other end has to be running already.
 */
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <csignal>
#include <future>
#include <string>

#include "agent/lan/lan_certificate.hpp"
#include "agent/lan/lan_stream.hpp"
#include "agent/lan/lan_token.hpp"
#include "base/error.hpp"
#include "raw_tls.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::lan::test {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The whole chain of whatever `f` raises, or "" when it returns.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return error_chain(e);
  }
  return "";
}

inline tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

// Members are built in this order and destroyed in reverse: the contexts need the certificate, and
// the runtime goes last.
struct LanFixture : ::testing::Test {
  // The raw peers write with plain write(); a closed peer must give EPIPE, not end the run.
  LanFixture() { std::signal(SIGPIPE, SIG_IGN); }

  runtime::Runtime rt{2};
  LanCertificate cert = make_lan_certificate();
  std::shared_ptr<asio::ssl::context> server_config = make_lan_server_config(cert);
  std::shared_ptr<asio::ssl::context> client_config = make_lan_client_config(cert.der);
  std::string token = random_lan_token();

  // Returns after the token has been accepted. `limit` bounds the connecting and `io` is handed on
  // for the later packet operations.
  LanStream connect(std::uint16_t port, Duration limit = LAN_CONNECT_TIMEOUT, Duration io = PEER_IO_TIMEOUT) {
    return rt.block_on(connect_lan_peer(token, loopback(port), client_config, limit, io));
  }

  // Our receiving end against a raw OpenSSL sender that accepts the token and then runs `script`.
  struct RawSender {
    explicit RawSender(int rcvbuf = 0) : listener(rcvbuf) {}
    RawListener listener;
    std::thread thread;
    // Declare the sender before the stream that talks to it. The stream is then destroyed first,
    // which closes the connection, ends a script's last read and lets this join return.
    ~RawSender() {
      if (thread.joinable()) thread.join();
    }
  };
  template <class Script>
  void start_raw_sender(RawSender& s, Script script, bool reply = true) {
    // The script is copied, but what it captured by reference must live until the thread is
    // joined.
    s.thread = std::thread([this, &s, script, reply] {
      SSL_CTX* ctx = raw_server_ctx(cert);
      try {
        RawTls tls(s.listener.accept(), ctx, true);
        std::string got(LAN_TOKEN_HEX_LEN, '\0');
        // Without a match, or with `reply` off, no byte is sent, yet the script still runs.
        if (tls.read_exact(got.data(), got.size()) && got == token && reply) {
          std::uint8_t one = LAN_SESSION_ACCEPTED;
          tls.write(&one, 1);
        }
        script(tls);
      } catch (const std::exception&) {
      }
      SSL_CTX_free(ctx);
    });
  }

  // Both ends ours, over loopback.
  std::pair<LanStream, LanStream> pair(Duration io = PEER_IO_TIMEOUT) {
    // Port 0 lets the system choose, so tests do not collide on a fixed port.
    tcp::acceptor acceptor(rt.io(), loopback(0));
    // Started before the connect below, which blocks until this side has done its half of the
    // handshake.
    auto server = asio::co_spawn(
        asio::make_strand(rt.io()),
        [&]() -> asio::awaitable<LanStream> {
          auto socket = co_await acceptor.async_accept(asio::use_awaitable);
          set_no_delay(socket);
          co_return co_await lan_session_handshake(std::move(socket), server_config, token,
                                                   LAN_TLS_ACCEPT_TIMEOUT, io);
        },
        asio::use_future);
    LanStream client = connect(acceptor.local_endpoint().port(), LAN_CONNECT_TIMEOUT, io);
    // The server's stream comes first, the client's second. The get also waits for the coroutine,
    // which refers to locals of this function.
    return {server.get(), std::move(client)};
  }
};

}  // namespace brisvan::lan::test

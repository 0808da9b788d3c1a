// 1 GiB in full-size packets over loopback: our LAN stream pair beside plain
// SSL_write/SSL_read of the same sizes with the same TLS configuration.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "agent/lan/lan_certificate.hpp"
#include "agent/lan/lan_stream.hpp"
#include "agent/lan/lan_token.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using namespace brisvan;
using lan::tcp;

// Times 1 GiB from the accepting side to the connecting side of a single TLS connection on
// loopback, first through a pair of LanStream objects and then through bare OpenSSL calls. Each
// benchmark connects and shakes hands once, before its loop, so the timing covers the transfer
// alone. In every iteration one side sends PACKETS packets while the other reads at the same time,
// and the iteration ends when both are done.
constexpr std::size_t TOTAL = std::size_t{1} << 30;
// The chunk size must divide TOTAL exactly: the readers expect TOTAL bytes, but the senders send
// PACKETS whole packets.
constexpr std::size_t PACKETS = TOTAL / lan::LAN_CHUNK_SIZE;

// Members are initialised in the order declared, so cert must stay first: both configurations are
// made from it.
struct Tls {
  lan::LanCertificate cert = lan::make_lan_certificate();
  std::shared_ptr<asio::ssl::context> server = lan::make_lan_server_config(cert);
  std::shared_ptr<asio::ssl::context> client = lan::make_lan_client_config(cert.der);
};

void lan_stream_ours(benchmark::State& state) {
  Tls tls;
  runtime::Runtime rt(2);
  std::string token = lan::random_lan_token();
  // Port 0 lets the system choose a free port, which local_endpoint() then gives to the connecting
  // side.
  tcp::acceptor acceptor(rt.io(), {asio::ip::address_v4::loopback(), 0});
  // The accepting side is spawned before block_on connects, because each half of the handshake
  // waits for the other.
  auto accepted = asio::co_spawn(
      asio::make_strand(rt.io()),
      [&]() -> asio::awaitable<lan::LanStream> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        lan::set_no_delay(socket);
        co_return co_await lan::lan_session_handshake(std::move(socket), tls.server, token);
      },
      asio::use_future);
  lan::LanStream receiver = rt.block_on(lan::connect_lan_peer(token, acceptor.local_endpoint(), tls.client));
  lan::LanStream sender = accepted.get();
  Bytes packet(lan::LAN_CHUNK_SIZE, 0xa5);

  for (auto _ : state) {
    auto sent = asio::co_spawn(
        asio::make_strand(rt.io()),
        [&]() -> asio::awaitable<void> {
          for (std::size_t i = 0; i < PACKETS; ++i) co_await sender.send_packet(packet);
          co_await sender.finish();
        },
        asio::use_future);
    // The coroutine reaches its captures through this temporary closure, which lives until the
    // statement ends, and block_on returns only once the coroutine has finished.
    std::size_t got = rt.block_on([&]() -> asio::awaitable<std::size_t> {
      std::size_t n = 0;
      for (std::size_t i = 0; i < PACKETS; ++i) n += (co_await receiver.recv_packet()).size();
      co_return n;
    }());
    // Waits for the sender, which holds references to locals, and rethrows any exception it ended
    // with.
    sent.get();
    if (got != TOTAL) state.SkipWithError("short transfer");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TOTAL));
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void lan_stream_limit(benchmark::State& state) {
  Tls tls;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  tcp::socket client_socket(io);
  client_socket.connect(acceptor.local_endpoint());
  // The connect above completes through the listen backlog, so one thread can connect first and
  // accept afterwards.
  tcp::socket server_socket = acceptor.accept();
  client_socket.set_option(tcp::no_delay(true));
  server_socket.set_option(tcp::no_delay(true));

  SSL* server = SSL_new(tls.server->native_handle());
  SSL* client = SSL_new(tls.client->native_handle());
  // These sockets see only synchronous asio calls, so their descriptors stay blocking and the SSL
  // calls wait for data. The asio sockets still own the descriptors.
  SSL_set_fd(server, server_socket.native_handle());
  SSL_set_fd(client, client_socket.native_handle());
  SSL_set_tlsext_host_name(client, "brisvan.local");
  // SSL_accept and SSL_connect each block on the other's messages, so they need two threads.
  std::thread accepting([&] { check(SSL_accept(server) == 1, "SSL_accept"); });
  check(SSL_connect(client) == 1, "SSL_connect");
  accepting.join();

  Bytes packet(lan::LAN_CHUNK_SIZE, 0xa5);
  Bytes in(lan::LAN_CHUNK_SIZE);
  for (auto _ : state) {
    std::thread sending([&] {
      for (std::size_t i = 0; i < PACKETS; ++i) {
        std::size_t written = 0;
        check(SSL_write_ex(server, packet.data(), packet.size(), &written) == 1 && written == packet.size(),
              "SSL_write");
      }
    });
    std::size_t got = 0;
    while (got < TOTAL) {
      std::size_t n = 0;
      // A read may return less than asked for, so the counts are summed, and the limit keeps the
      // last read within this iteration's bytes.
      check(SSL_read_ex(client, in.data(), std::min(in.size(), TOTAL - got), &n) == 1, "SSL_read");
      got += n;
    }
    sending.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TOTAL));
  SSL_free(server);
  SSL_free(client);
}

BENCHMARK(lan_stream_ours)->Name("lan_stream/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(lan_stream_limit)->Name("lan_stream/limit")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

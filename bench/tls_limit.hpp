#pragma once
// The machine's limit for the LAN link: raw TLS between two loopback sockets of
// one process, with the agent's own TLS configuration.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "agent/lan/lan_certificate.hpp"

namespace brisvan::bench {

inline void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// `exchange` runs the client side, `serve` the server side on its own thread,
// over a connected pair of sockets.
template <class Serve, class Exchange>
void raw_tls_over(boost::asio::ip::tcp::socket server_socket, boost::asio::ip::tcp::socket client_socket, Serve serve,
                  Exchange exchange) {
  using tcp = boost::asio::ip::tcp;
  lan::LanCertificate cert = lan::make_lan_certificate();
  auto server_config = lan::make_lan_server_config(cert);
  auto client_config = lan::make_lan_client_config(cert.der);
  client_socket.set_option(tcp::no_delay(true));
  server_socket.set_option(tcp::no_delay(true));
  SSL* server = SSL_new(server_config->native_handle());
  SSL* client = SSL_new(client_config->native_handle());
  SSL_set_fd(server, server_socket.native_handle());
  SSL_set_fd(client, client_socket.native_handle());
  SSL_set_tlsext_host_name(client, "brisvan.local");
  std::thread serving([&] {
    check(SSL_accept(server) == 1, "SSL_accept");
    serve(server);
  });
  check(SSL_connect(client) == 1, "SSL_connect");
  exchange(client);
  serving.join();
  SSL_free(server);
  SSL_free(client);
}

// The same between two loopback sockets.
template <class Serve, class Exchange>
void raw_tls(Serve serve, Exchange exchange) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  tcp::socket client_socket(io);
  client_socket.connect(acceptor.local_endpoint());
  tcp::socket server_socket = acceptor.accept();
  raw_tls_over(std::move(server_socket), std::move(client_socket), std::move(serve), std::move(exchange));
}

inline void write_all(SSL* ssl, const void* data, std::size_t n) {
  std::size_t written = 0;
  check(SSL_write_ex(ssl, data, n, &written) == 1 && written == n, "SSL_write");
}

inline void read_all(SSL* ssl, void* data, std::size_t n) {
  // One read usually yields at most one TLS record of up to 16 KiB, so filling 256 KiB takes 16
  // passes or more.
  for (std::size_t got = 0; got < n;) {
    std::size_t k = 0;
    check(SSL_read_ex(ssl, static_cast<char*>(data) + got, n - got, &k) == 1, "SSL_read");
    got += k;
  }
}

// `bytes` from the server to the client in 256 KiB writes, once per iteration,
// over the sockets that `connect(io)` returns (server, client).
template <class Connect>
void tls_stream_limit(benchmark::State& state, std::uint64_t bytes, Connect connect) {
  constexpr std::size_t CHUNK = 262144;
  std::vector<unsigned char> packet(CHUNK, 0xa5), in(CHUNK);
  for (auto _ : state) {
    boost::asio::io_context io;
    auto [server, client] = connect(io);
    raw_tls_over(
        std::move(server), std::move(client),
        [&](SSL* server) {
          for (std::uint64_t at = 0; at < bytes; at += CHUNK) write_all(server, packet.data(), CHUNK);
        },
        [&](SSL* client) {
          for (std::uint64_t at = 0; at < bytes; at += CHUNK) read_all(client, in.data(), CHUNK);
        });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The same over loopback.
inline void tls_stream_limit(benchmark::State& state, std::uint64_t bytes) {
  tls_stream_limit(state, bytes, [](boost::asio::io_context& io) {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    return std::make_pair(std::move(server), std::move(client));
  });
}

// One message of `size` bytes and a one-byte reply per file, `files` per iteration.
inline void tls_small_files_limit(benchmark::State& state, int files, std::size_t size) {
  std::vector<unsigned char> message(size, 0x5a), in(size);
  for (auto _ : state) {
    raw_tls(
        [&](SSL* server) {
          unsigned char one = 1;
          for (int i = 0; i < files; ++i) {
            read_all(server, in.data(), in.size());
            write_all(server, &one, 1);
          }
        },
        [&](SSL* client) {
          unsigned char reply = 0;
          for (int i = 0; i < files; ++i) {
            write_all(client, message.data(), message.size());
            read_all(client, &reply, 1);
          }
        });
  }
  // Only the messages count, not the replies: 10000 files of 1024 bytes give 10,240,000 bytes per
  // iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files * size));
  state.SetItemsProcessed(state.iterations() * files);
}

}  // namespace brisvan::bench

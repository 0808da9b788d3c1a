// LAN link operations: lan-listen plays the sending agent, lan-connect the
// receiving one; both then pass packets between standard input and output.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <iostream>
#include <optional>

#include "agent/lan/lan_accept.hpp"
#include "agent/lan/lan_certificate.hpp"
#include "agent/lan/lan_offer.hpp"
#include "agent/lan/lan_stream.hpp"
#include "agent/records/signal_json.hpp"
#include "base/base64.hpp"
#include "base/length_prefix.hpp"
#include "json/json.hpp"
#include "probe.hpp"
#include "runtime/runtime.hpp"

namespace brisvan::probe {
namespace {

namespace asio = boost::asio;
using lan::LanStream;
using lan::tcp;

const char* const LAN_LISTEN_USAGE =
    "(prints the offer as JSON, then accepts one authenticated peer from a private IPv4 address "
    "within 2.4 s; packets to send on standard input)";

// "a.b.c.d:port" or "[v6]:port".
tcp::endpoint parse_address(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) throw Error("invalid socket address syntax");
  std::string host = text.substr(0, colon);
  std::string port = text.substr(colon + 1);
  bool v6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (v6) host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec || address.is_v6() != v6 || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535)
    throw Error("invalid socket address syntax");
  return {address, static_cast<unsigned short>(std::stoul(port))};
}

// Standard input as length-prefixed packets.
std::vector<Bytes> input_packets() {
  std::string in = read_stdin();
  std::vector<Bytes> packets;
  std::size_t at = 0;
  while (at < in.size()) {
    if (in.size() - at < LENGTH_PREFIX_BYTES) throw Error("truncated packet length on standard input");
    auto b = reinterpret_cast<const std::uint8_t*>(in.data() + at);
    std::size_t n = read_length_prefix(b);
    at += LENGTH_PREFIX_BYTES;
    if (in.size() - at < n) throw Error("truncated packet on standard input");
    packets.emplace_back(b + LENGTH_PREFIX_BYTES, b + LENGTH_PREFIX_BYTES + n);
    at += n;
  }
  return packets;
}

// Sends every packet, closes the sending direction so the peer sees the end,
// then prints what the peer sends until it does the same.
asio::awaitable<void> pass_packets(LanStream& stream, const std::vector<Bytes>& packets) {
  for (const Bytes& p : packets) co_await stream.send_packet(p);
  co_await stream.finish();
  stream.socket().shutdown(tcp::socket::shutdown_send);
  for (;;) {
    Bytes packet;
    try {
      packet = co_await stream.recv_packet();
    } catch (const lan::LanStreamClosed&) {
      break;
    }
    auto header = length_prefix(static_cast<std::uint32_t>(packet.size()));
    std::cout.write(reinterpret_cast<const char*>(header.data()), header.size());
    std::cout.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
  }
  std::cout.flush();
}

// Plays the sending agent: prints its offer as one line of JSON, then takes the
// first authenticated peer from a private address within the accept window.
int lan_listen(const Args& args) {
  if (!args.empty()) throw UsageError{LAN_LISTEN_USAGE};
  std::vector<Bytes> packets = input_packets();
  runtime::Runtime rt(2);
  lan::LanOffer offer = lan::make_lan_offer(rt.executor());
  std::cout << json::to_json(offer.offer) << "\n";
  std::cout.flush();
  rt.block_on([&]() -> asio::awaitable<void> {
    LanStream stream = co_await lan::accept_lan_peer(offer.listener, offer.config, offer.token);
    co_await pass_packets(stream, packets);
  }());
  return 0;
}

int lan_connect(const Args& args) {
  if (args.size() != 3) throw UsageError{"ADDRESS TOKEN CERTIFICATE"};
  tcp::endpoint where = parse_address(args[0]);
  auto config = lan::make_lan_client_config(base64_decode(args[2]));
  std::vector<Bytes> packets = input_packets();
  runtime::Runtime rt(2);
  rt.block_on([&]() -> asio::awaitable<void> {
    LanStream stream = co_await lan::connect_lan_peer(args[1], where, config);
    co_await pass_packets(stream, packets);
  }());
  return 0;
}

BRISVAN_PROBE_OP(lan_listen_op, "lan-listen", LAN_LISTEN_USAGE, lan_listen);
BRISVAN_PROBE_OP(lan_connect_op, "lan-connect", "ADDRESS TOKEN CERTIFICATE", lan_connect);

}  // namespace
}  // namespace brisvan::probe

/*
 * Prepares the sending side of a LAN transfer and decides which addresses count as local. The
 * listener is opened first, because the offer must name the port the system picked. The private
 * interface addresses are then paired with that port, and a new certificate and token are made.
 * The certificate text and token go into the offer for the peer, while the listener, TLS context
 * and the same token stay with the sender.
 */
#include "agent/lan/lan_offer.hpp"

#include <algorithm>

#include "agent/lan/io_error.hpp"
#include "agent/lan/lan_certificate.hpp"
#include "agent/lan/lan_token.hpp"
#include "base/error.hpp"

namespace brisvan::lan {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool is_private_lan_ipv4(const std::array<std::uint8_t, 4>& o) {
  return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168) ||
         (o[0] == 169 && o[1] == 254);
}

// Every IPv6 address is refused, even one that maps a private IPv4 address.
bool is_private_lan_address(const asio::ip::address& address) {
  return address.is_v4() && is_private_lan_ipv4(address.to_v4().to_bytes());
}

std::vector<records::SocketAddress> lan_offer_addresses(const std::vector<platform::InterfaceAddress>& interfaces,
                                                        std::uint16_t port) {
  std::vector<std::array<std::uint8_t, 4>> kept;
  for (const auto& entry : interfaces) {
    if (is_private_lan_ipv4(entry.ipv4)) kept.push_back(entry.ipv4);
  }
  // Sorting must come first, as std::unique removes only neighbouring repeats. When there are too
  // many, the numerically highest are dropped.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  if (kept.size() > MAX_LAN_ADDRESSES) kept.resize(MAX_LAN_ADDRESSES);
  std::vector<records::SocketAddress> out;
  out.reserve(kept.size());
  for (const auto& octets : kept) out.emplace_back(asio::ip::address_v4(octets), port);
  return out;
}

LanOffer make_lan_offer(asio::any_io_executor executor) {
  tcp::acceptor listener(executor);
  boost::system::error_code ec;
  tcp::endpoint any(asio::ip::address_v4::any(), 0);
  listener.open(any.protocol(), ec);
  if (!ec) listener.bind(any, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = listener.local_endpoint(ec);
  if (ec) throw_io_error(ec);
  std::uint16_t port = bound.port();

  auto addresses = lan_offer_addresses(platform::ipv4_interface_addresses(), port);
  if (addresses.empty()) throw Error("No private IPv4 interface is available");

  LanCertificate certificate = make_lan_certificate();
  std::string certificate_text = lan_certificate_text(certificate);
  auto config = make_lan_server_config(certificate);
  std::string token = random_lan_token();
  // The token is copied here because the original is moved into the result below.
  records::LocalOffer offer{std::move(addresses), std::move(certificate_text), token};
  return LanOffer{std::move(listener), std::move(config), std::move(token), std::move(offer)};
}

}  // namespace brisvan::lan

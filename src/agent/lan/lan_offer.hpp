#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/records/signal.hpp"
#include "platform/interfaces.hpp"

namespace brisvan::lan {

inline constexpr std::size_t MAX_LAN_ADDRESSES = 12;

// 10/8, 172.16/12, 192.168/16 and 169.254/16: the only addresses offered, and the
// only peers accepted.
bool is_private_lan_ipv4(const std::array<std::uint8_t, 4>& octets);
bool is_private_lan_address(const boost::asio::ip::address& address);

// The private addresses among `interfaces`, each with `port`, in ascending order
// without repeats, at most MAX_LAN_ADDRESSES of them.
std::vector<records::SocketAddress> lan_offer_addresses(const std::vector<platform::InterfaceAddress>& interfaces,
                                                        std::uint16_t port);

// One transfer's listening side. Dropping it stops accepting connections.
struct LanOffer {
  boost::asio::ip::tcp::acceptor listener;
  std::shared_ptr<boost::asio::ssl::context> config;
  std::string token;
  records::LocalOffer offer;
};

// Listens on 0.0.0.0 with a system-chosen port, under a fresh self-signed
// certificate and a fresh token. Fails with "No private IPv4 interface is
// available" when this machine has no address worth offering.
LanOffer make_lan_offer(boost::asio::any_io_executor executor);

}  // namespace brisvan::lan

/*
 * Sorts a selected candidate pair into relayed, LAN or direct. A relay on either end decides
 * first; LAN then needs host candidates with local addresses on both ends, and everything else is
 * direct. Addresses are judged by their text alone, without a name lookup.
 */
#include "agent/rtc/route.hpp"

#include <array>
#include <cstdint>

#include <boost/asio/ip/address_v6.hpp>

namespace brisvan::rtc {

namespace {

// Reads a dotted-decimal IPv4 address at the start of `text`; `rest` gets what follows.
std::optional<std::array<int, 4>> leading_ipv4(std::string_view text, std::string_view& rest) {
  std::array<int, 4> parts{};
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    int value = 0;
    // Three digits at most keep `value` small. In "10.0.0.1234" the last part reads 123 and "4"
    // stays in `rest`, which the caller refuses.
    while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start || value > 255) return std::nullopt;
    parts[i] = value;
  }
  rest = text.substr(pos);
  return parts;
}

}  // namespace

bool is_local_network_address(std::string_view address) {
  constexpr std::string_view mdns = ".local";
  if (address.size() >= mdns.size() && address.substr(address.size() - mdns.size()) == mdns) return true;

  std::string_view rest;
  if (auto v4 = leading_ipv4(address, rest)) {
    if (!rest.empty()) return false;
    auto [a, b, c, d] = *v4;
    (void)c;
    (void)d;
    return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
           (a == 192 && b == 168);
  }

  // A scope suffix ("%eth0") is no plain address.
  if (address.find('%') != std::string_view::npos) return false;
  boost::system::error_code error;
  auto v6 = boost::asio::ip::make_address_v6(address, error);
  if (error) return false;
  if (v6.is_loopback()) return true;
  auto bytes = v6.to_bytes();
  // The first two bytes hold both prefixes. fd12::1 gives 0xFD12, and masking with 0xFE00 leaves
  // 0xFC00, a unique local address; the ten-bit mask 0xFFC0 takes fe80 to febf as link-local.
  std::uint16_t first = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
  return (first & 0xFE00) == 0xFC00 || (first & 0xFFC0) == 0xFE80;
}

records::Route route_of_pair(const std::optional<CandidatePair>& pair) {
  if (!pair) return records::Route::Direct;
  if (pair->local.type == CandidateType::Relay || pair->remote.type == CandidateType::Relay) {
    return records::Route::Relayed;
  }
  if (pair->local.type == CandidateType::Host && pair->remote.type == CandidateType::Host &&
      is_local_network_address(pair->local.address) && is_local_network_address(pair->remote.address)) {
    return records::Route::Lan;
  }
  return records::Route::Direct;
}

}  // namespace brisvan::rtc

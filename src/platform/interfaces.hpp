#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace brisvan::platform {

struct InterfaceAddress {
  std::string interface_name;
  std::array<std::uint8_t, 4> ipv4;  // network order: a.b.c.d
};

// The IPv4 addresses of the machine's network interfaces that are up.
std::vector<InterfaceAddress> ipv4_interface_addresses();

}  // namespace brisvan::platform

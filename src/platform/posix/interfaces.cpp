/*
 * Collects the IPv4 addresses of the interfaces that are up, loopback included, from a list that
 * getifaddrs allocates and that is freed on the throwing path too.
 */
#include "platform/interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "base/error.hpp"

namespace brisvan::platform {

std::vector<InterfaceAddress> ipv4_interface_addresses() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw_errno(errno);
  std::vector<InterfaceAddress> out;
  try {
    for (auto* it = list; it; it = it->ifa_next) {
      // An entry may have no address at all. An interface with two IPv4 addresses gives two
      // results.
      if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
      if (!(it->ifa_flags & IFF_UP)) continue;
      InterfaceAddress entry;
      entry.interface_name = it->ifa_name ? it->ifa_name : "";
      const auto* sin = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
      std::memcpy(entry.ipv4.data(), &sin->sin_addr.s_addr, 4);  // already network order
      out.push_back(std::move(entry));
    }
  } catch (...) {
    ::freeifaddrs(list);
    throw;
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace brisvan::platform

/*
 * Lists the IPv4 addresses of the network adapters that are up, one item for each address, so an
 * adapter with two addresses appears twice under the same name. The system fills one buffer with
 * linked records, which the loops then walk.
 */
#include "platform/interfaces.hpp"

// winsock2.h must come before windows.h, which iphlpapi.h pulls in.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/win32/os_error.hpp"
#include "platform/win32/wide.hpp"

namespace brisvan::platform {

std::vector<InterfaceAddress> ipv4_interface_addresses() {
  constexpr ULONG FLAGS = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list can grow between the size query and the call; retry a few times.
  std::vector<unsigned char> buffer(16 * 1024);
  // Starts as an overflow so that the loop runs at least once; if the fourth attempt still
  // overflows, the code is thrown below.
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    ULONG size = static_cast<ULONG>(buffer.size());
    result = GetAdaptersAddresses(AF_INET, FLAGS, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (result == ERROR_BUFFER_OVERFLOW) buffer.resize(size);
  }
  std::vector<InterfaceAddress> out;
  // A machine without matching addresses yields an empty list, not an error.
  if (result == ERROR_NO_DATA) return out;
  if (result != NO_ERROR) throw win32::os_error(result);
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    std::string name;
    // A friendly name that cannot be converted must not cost the whole list, so the adapter's own
    // name stands in.
    try {
      name = win32::to_utf8(adapter->FriendlyName ? adapter->FriendlyName : L"");
    } catch (const OsError&) {
      name = adapter->AdapterName ? adapter->AdapterName : "";
    }
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const SOCKADDR* sa = unicast->Address.lpSockaddr;
      if (!sa || sa->sa_family != AF_INET) continue;
      sockaddr_in v4;
      // Copied out because sa points to a generic SOCKADDR; the address bytes stay in network
      // order, first octet first.
      std::memcpy(&v4, sa, sizeof v4);
      InterfaceAddress item;
      item.interface_name = name;
      std::memcpy(item.ipv4.data(), &v4.sin_addr, 4);
      out.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace brisvan::platform

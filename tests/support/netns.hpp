#pragma once

#include <cstdint>
#include <string>

namespace brisvan::test {

// Moves the calling process into a new network namespace with only loopback up.
// Must run before any thread starts. Falls back to a user namespace when not root.
void enter_private_network_namespace();

// True once enter_private_network_namespace succeeded in this process.
bool in_private_network_namespace();

// Moves the calling thread alone into a new network namespace with only
// loopback up, and back when the value goes away. The processes it starts in
// the meantime stay there: a test that runs programs gets a network that no other
// test (or test environment) of the binary adds interfaces to.
class ThreadNetworkNamespace {
 public:
  ThreadNetworkNamespace();
  ~ThreadNetworkNamespace();
  ThreadNetworkNamespace(const ThreadNetworkNamespace&) = delete;
  ThreadNetworkNamespace& operator=(const ThreadNetworkNamespace&) = delete;

 private:
  int previous_ = -1;
};

// Adds a dummy interface with the given IPv4 address/prefix (for example
// "192.168.50.1/24") inside the current namespace.
void add_dummy_interface(const std::string& name, const std::string& cidr);

// Bytes received on loopback in the calling thread's network namespace, which
// carries every connection to the namespace's own addresses.
std::uint64_t loopback_bytes();

}  // namespace brisvan::test

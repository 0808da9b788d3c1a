#pragma once

#include <string>

namespace brisvan::test {

// Moves the calling process into a new network namespace with only loopback up.
// Must run before any thread starts. Falls back to a user namespace when not root.
void enter_private_network_namespace();

// True once enter_private_network_namespace succeeded in this process.
bool in_private_network_namespace();

// Adds a dummy interface with the given IPv4 address/prefix (for example
// "192.168.50.1/24") inside the current namespace.
void add_dummy_interface(const std::string& name, const std::string& cidr);

}  // namespace brisvan::test

#pragma once

#include <string>
#include <vector>

namespace brisvan::test {

// A certificate authority made for one test, and a server certificate it signed.
struct TestPki {
  std::string ca_pem;           // what the client is told to trust
  std::string server_cert_pem;  // the server's certificate, then the CA's
  std::string server_key_pem;
};

// The server certificate names `dns_names` and `ip_addresses` (text form) as its
// subject alternative names.
TestPki make_test_pki(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses);

}  // namespace brisvan::test

#pragma once

#include <string>

namespace brisvan::test {

// A root made for one test and a server certificate it signed, all as PEM text.
struct TestCertificates {
  std::string root_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

// `names` is the server certificate's subject alternative names in OpenSSL's
// form, for example "DNS:localhost,IP:127.0.0.1".
TestCertificates make_test_certificates(const std::string& names = "DNS:localhost,IP:127.0.0.1");

}  // namespace brisvan::test

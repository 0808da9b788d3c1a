#include "agent/service/site.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"

namespace brisvan::service {
namespace {

struct Case {
  std::string input;
  std::string expected;  // the site, or "error: " and the message
};

std::string outcome(const std::string& input) {
  try {
    return normalize_site(input);
  } catch (const std::exception& e) {
    return "error: " + error_chain(e);
  }
}

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << "input: " << c.input;
}

TEST(NormalizeSite, KeepsSchemeHostAndOwnPort) {
  check({
      {"https://brisvan.example", "https://brisvan.example"},
      {"  https://Brisvan.Example/  ", "https://brisvan.example"},
      {"\u3000\u00a0https://brisvan.example/\u2029", "https://brisvan.example"},
      {"\thttps://bris\nvan.exa\rmple", "https://brisvan.example"},
      {"HTTPS://BRISVAN.EXAMPLE", "https://brisvan.example"},
      {"https://brisvan.example:443/", "https://brisvan.example"},
      {"https://brisvan.example:0443", "https://brisvan.example"},
      {"https://brisvan.example:8443/", "https://brisvan.example:8443"},
      {"https://brisvan.example:", "https://brisvan.example"},
      {"https:brisvan.example", "https://brisvan.example"},
      {"https:\\\\brisvan.example\\", "https://brisvan.example"},
      {"https://brisvan.example/.", "https://brisvan.example"},
      {"https://brisvan.example/%2E", "https://brisvan.example"},
      {"https://brisvan.example/a/..", "https://brisvan.example"},
      {"https://@brisvan.example", "https://brisvan.example"},
      {"https://:@brisvan.example", "https://brisvan.example"},
      {"https://br%49svan.example", "https://brisvan.example"},
      {"https://b\u00fccher.example", "https://xn--bcher-kva.example"},
      {"https://10.1.2.3:8443", "https://10.1.2.3:8443"},
      {"https://[2001:DB8:0:0:1:0:0:1]", "https://[2001:db8::1:0:0:1]"},
  });
}

TEST(NormalizeSite, PlainHttpOnlyForLocalHosts) {
  check({
      {"http://localhost:8080/", "http://localhost:8080"},
      {"http://LocalHost", "http://localhost"},
      {"http://localhost:80", "http://localhost"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://0x7f.0.0.1", "http://127.0.0.1"},
      {"http://2130706433", "http://127.0.0.1"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]"},
      {"http://192.168.1.10", "error: Use the HTTPS Brisvan address"},
      {"http://127.0.0.2", "error: Use the HTTPS Brisvan address"},
      {"http://localhost.example", "error: Use the HTTPS Brisvan address"},
      {"http://[::2]", "error: Use the HTTPS Brisvan address"},
      {"ws://localhost", "error: Use the HTTPS Brisvan address"},
      {"wss://brisvan.example", "error: Use the HTTPS Brisvan address"},
      {"ftp://brisvan.example", "error: Use the HTTPS Brisvan address"},
      {"file:///", "error: Use the HTTPS Brisvan address"},
      {"file://localhost/", "error: Use the HTTPS Brisvan address"},
      {"brisvan://brisvan.example/", "error: Use the HTTPS Brisvan address"},
  });
}

TEST(NormalizeSite, AnythingButSchemeHostAndPortIsRefused) {
  check({
      {"http://brisvan.example/path", "error: Invalid Brisvan address"},
      {"https://brisvan.example/api/", "error: Invalid Brisvan address"},
      {"https://brisvan.example//", "error: Invalid Brisvan address"},
      {"https://brisvan.example?", "error: Invalid Brisvan address"},
      {"https://brisvan.example/?a=1", "error: Invalid Brisvan address"},
      {"https://brisvan.example#", "error: Invalid Brisvan address"},
      {"https://brisvan.example/#top", "error: Invalid Brisvan address"},
      {"https://user@brisvan.example", "error: Invalid Brisvan address"},
      {"https://:secret@brisvan.example", "error: Invalid Brisvan address"},
      {"mailto:someone@brisvan.example", "error: Invalid Brisvan address"},
      {"brisvan:", "error: Invalid Brisvan address"},
      {"file:///C:/", "error: Invalid Brisvan address"},
      {"brisvan://host", "error: Invalid Brisvan address"},
  });
}

TEST(NormalizeSite, ParserErrorsPassUp) {
  check({
      {"brisvan.example", "error: relative URL without a base"},
      {"", "error: relative URL without a base"},
      {"   ", "error: relative URL without a base"},
      {"//brisvan.example", "error: relative URL without a base"},
      {"1https://brisvan.example", "error: relative URL without a base"},
      {"https://", "error: empty host"},
      {"https://:443", "error: empty host"},
      {"https://user@", "error: empty host"},
      {"https://brisvan.example:65536", "error: invalid port number"},
      {"https://brisvan.example:99999999999999999999", "error: invalid port number"},
      {"https://brisvan.example:8a", "error: invalid port number"},
      {"https://exa mple.example", "error: invalid domain character"},
      {"https://exa%20mple.example", "error: invalid domain character"},
      {"https://a<b.example", "error: invalid domain character"},
      {"https://%ff.example", "error: invalid international domain name"},
      {"https://[::1", "error: invalid IPv6 address"},
      {"https://[1:2:3]", "error: invalid IPv6 address"},
      {"https://1.2.3.256", "error: invalid IPv4 address"},
      {"https://1.2.3.4.5", "error: invalid IPv4 address"},
      {"https://0x100000000", "error: invalid IPv4 address"},
      {"brisvan://exa mple", "error: invalid domain character"},
  });
}

}  // namespace
}  // namespace brisvan::service

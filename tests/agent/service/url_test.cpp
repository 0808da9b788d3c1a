#include "agent/service/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisvan::service {
namespace {

std::string serialized(const std::string& input) {
  try {
    return parse_url(input).serialize();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(ParseUrl, SerializesWhatItParsed) {
  struct Case {
    std::string input, expected;
  };
  std::vector<Case> cases = {
      {"https://u:p@h.example:81/a/./b/../c?q= 1#f g", "https://u:p@h.example:81/a/c?q=%201#f%20g"},
      {"https://h.example/a b/\u00e9", "https://h.example/a%20b/%C3%A9"},
      {"https://h.example/?a'b", "https://h.example/?a%27b"},
      {"brisvan://h/?a'b", "brisvan://h/?a'b"},
      {"https://a%40b@h.example", "https://a%40b@h.example/"},
      {"https://a@b@h.example", "https://a%40b@h.example/"},
      {"mailto:x@y.example", "mailto:x@y.example"},
      {"brisvan:/.//p", "brisvan:/.//p"},
      {"file://LOCALHOST/x", "file:///x"},
      {"file:c:/x", "file:///c:/x"},
      {"https://[::]", "https://[::]/"},
      {"https://[1:0:0:2:0:0:0:3]", "https://[1:0:0:2::3]/"},
      {"https://[1:0:2:0:3:0:4:0]", "https://[1:0:2:0:3:0:4:0]/"},
      {"https://[::ffff:192.0.2.1]", "https://[::ffff:c000:201]/"},
      {"https://[::1.2.3]", "error: invalid IPv6 address"},
      {"https://017.0x10.1", "https://15.16.0.1/"},
      {"https://1.2.3.4.", "https://1.2.3.4/"},
      {"https://h.example.", "https://h.example./"},
      {"https://09.1", "error: invalid IPv4 address"},
      {"https://a.09", "error: invalid IPv4 address"},
      {"https://a.0x", "error: invalid IPv4 address"},
      {"https://0x", "https://0.0.0.0/"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialized(c.input), c.expected) << "input: " << c.input;
}

TEST(ParseUrl, PartsForRequests) {
  Url url = parse_url("https://[::1]:8443/api/ice?x");
  EXPECT_TRUE(url.special());
  EXPECT_EQ(url.host_text(), "[::1]");
  EXPECT_EQ(url.port, 8443);
  EXPECT_EQ(url.path_text(), "/api/ice");
  EXPECT_EQ(url.query, "x");
  EXPECT_FALSE(url.fragment);
}

}  // namespace
}  // namespace brisvan::service

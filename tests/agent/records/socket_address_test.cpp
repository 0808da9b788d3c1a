#include "agent/records/socket_address.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace brisvan::records {
namespace {

TEST(SocketAddress, ReadsAndDisplaysCanonicalForms) {
  struct Case {
    const char* text;
    const char* shown;  // display form of what was read
  };
  const Case cases[] = {
      {"10.0.0.7:50123", "10.0.0.7:50123"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"192.168.1.20:00080", "192.168.1.20:80"},
      {"[fe80::1%3]:443", "[fe80::1%3]:443"},
      {"[fe80::1%0]:443", "[fe80::1]:443"},
      {"[fe80::1%0004294967295]:1", "[fe80::1%4294967295]:1"},
      {"[::]:1", "[::]:1"},
      {"[::1]:1", "[::1]:1"},
      {"[FE80:0:0:0:01C2:3:0:0]:9", "[fe80::1c2:3:0:0]:9"},
      {"[1:0:0:2:0:0:0:3]:9", "[1:0:0:2::3]:9"},
      {"[1:0:0:2:0:0:3:4]:9", "[1::2:0:0:3:4]:9"},
      {"[1:2:3:4:5:6:7:8]:9", "[1:2:3:4:5:6:7:8]:9"},
      {"[1:0:3:4:5:6:7:8]:9", "[1:0:3:4:5:6:7:8]:9"},
      {"[1:2:3:4:5:6:7::]:9", "[1:2:3:4:5:6:7:0]:9"},
      {"[::2:3:4:5:6:7:8]:9", "[0:2:3:4:5:6:7:8]:9"},
      {"[::ffff:10.1.2.3]:9", "[::ffff:10.1.2.3]:9"},
      {"[::ffff:a01:203]:9", "[::ffff:10.1.2.3]:9"},
      {"[64:ff9b::1.2.3.4]:9", "[64:ff9b::102:304]:9"},
      {"[1:2:3:4:5:6:1.2.3.4]:9", "[1:2:3:4:5:6:102:304]:9"},
  };
  for (const auto& c : cases) {
    auto address = parse_socket_address(c.text);
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(socket_address_to_string(*address), c.shown) << c.text;
    EXPECT_EQ(parse_socket_address(c.shown), address) << c.shown;
  }
}

TEST(SocketAddress, KeepsZoneAndFamily) {
  auto a = socket_address_from_text("[fe80::1c2:3%7]:50123");
  ASSERT_TRUE(a.address().is_v6());
  EXPECT_EQ(a.address().to_v6().scope_id(), 7u);
  EXPECT_EQ(a.port(), 50123);
  auto b = socket_address_from_text("172.16.0.1:5");
  ASSERT_TRUE(b.address().is_v4());
  EXPECT_EQ(b.address().to_v4().to_uint(), 0xAC100001u);
}

TEST(SocketAddress, RefusesEverythingElse) {
  const char* refused[] = {
      "",
      "10.0.0.7",
      "10.0.0.7:",
      "10.0.0.7:65536",
      "10.0.0.7:99999999999999999999999",
      "010.0.0.7:80",
      "10.0.0.07:80",
      "256.0.0.1:80",
      "1.2.3:80",
      "1.2.3.4.5:80",
      "10.0.0.7 :80",
      " 10.0.0.7:80",
      "10.0.0.7:80 ",
      "10.0.0.7:+80",
      "10.0.0.7:-1",
      "localhost:80",
      "example.com:443",
      "fe80::1:443",
      "[fe80::1]",
      "[fe80::1]:",
      "[fe80::1]443",
      "[fe80::1%]:443",
      "[fe80::1%eth0]:443",
      "[fe80::1%4294967296]:443",
      "[::1::2]:1",
      "[1:2:3:4:5:6:7:8:9]:1",
      "[1:2:3:4::5:6:7:8]:1",
      "[1:2:3:4:5:6:7]:1",
      "[12345::]:1",
      "[:1]:1",
      "[1:]:1",
      "[:::]:1",
      "[::1.2.3]:1",
      "[::01.2.3.4]:1",
      "[1:2:3:4:5:6:7:1.2.3.4]:1",
      "[1.2.3.4::]:1",
      "[1:2.3.4.5::6]:1",
      "[1:2:3:4:5:1.2.3.4::]:1",
      "[10.0.0.7]:1",
      "[ ::1]:1",
      "[::1] :1",
      "[::1]:1x",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parse_socket_address(text)) << '"' << text << '"';
  }
  try {
    socket_address_from_text("10.0.0.7");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(error_chain(e), "invalid socket address syntax");
  }
}

}  // namespace
}  // namespace brisvan::records

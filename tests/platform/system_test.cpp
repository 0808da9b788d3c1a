// Free space, interface addresses and the environment.
#ifndef _WIN32  // the Win32 side has its own *_win32_test.cpp files
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/error.hpp"
#include "platform/disk_space.hpp"
#include "platform/environment.hpp"
#include "platform/interfaces.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

TEST(DiskSpaceTest, FreeSpaceOfAFolderAndAFile) {
  test::TempDir dir;
  EXPECT_GT(available_space(dir.path()), 0u);
  try {
    // A path that does not exist is an error, not an answer for the folder above it.
    available_space(dir / "missing");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.kind(), OsErrorKind::NotFound);
  }
}

// Name and address must match in the same entry, so an address listed under another interface does
// not count.
bool has_address(const std::vector<InterfaceAddress>& list, const std::string& name,
                 std::array<std::uint8_t, 4> ip) {
  for (const auto& a : list) {
    if (a.interface_name == name && a.ipv4 == ip) return true;
  }
  return false;
}

TEST(InterfacesTest, AddressesOfInterfacesThatAreUp) {
  // The commands below add and delete interfaces, which must not touch the machine's own network;
  // the test stops here if it is not isolated.
  ASSERT_TRUE(test::in_private_network_namespace());
  EXPECT_TRUE(has_address(ipv4_interface_addresses(), "lo", {127, 0, 0, 1}));

  // Bridges stand in for LAN cards: they need no kernel module beyond the usual.
  ASSERT_EQ(std::system("ip link add bvup0 type bridge && ip addr add 10.77.1.2/24 dev bvup0 && "
                        "ip link set bvup0 up"), 0);
  // This bridge has an address but is not brought up, so its state is the difference that keeps it
  // off the list.
  ASSERT_EQ(std::system("ip link add bvdown0 type bridge && ip addr add 10.77.2.2/24 dev bvdown0"), 0);
  auto list = ipv4_interface_addresses();
  EXPECT_TRUE(has_address(list, "bvup0", {10, 77, 1, 2}));
  for (const auto& a : list) EXPECT_NE(a.interface_name, "bvdown0");
  EXPECT_EQ(std::system("ip link del bvup0 && ip link del bvdown0"), 0);
}

TEST(EnvironmentTest, ReadsSetVariablesOnly) {
  ::setenv("BRISVAN_TEST_VALUE", "caf\xc3\xa9", 1);
  // The two bytes c3 a9 are é in UTF-8 and come back unchanged.
  EXPECT_EQ(get_env("BRISVAN_TEST_VALUE"), "caf\xc3\xa9");
  ::setenv("BRISVAN_TEST_EMPTY", "", 1);
  EXPECT_EQ(get_env("BRISVAN_TEST_EMPTY"), "");
  ::unsetenv("BRISVAN_TEST_VALUE");
  EXPECT_EQ(get_env("BRISVAN_TEST_VALUE"), std::nullopt);
  EXPECT_EQ(get_env(""), std::nullopt);
  EXPECT_EQ(get_env("BRISVAN_TEST_EMPTY=x"), std::nullopt);
  // The name is 18 characters, a NUL and an x, 20 in all. Cut at the NUL it would name the
  // variable set above and wrongly return an empty text.
  EXPECT_EQ(get_env(std::string("BRISVAN_TEST_EMPTY\0x", 20)), std::nullopt);
}

TEST(EnvironmentTest, TextMustBeUtf8AndPathsMustNotBeEmpty) {
  ::setenv("BRISVAN_TEST_BYTES", "/home/\xff", 1);
  EXPECT_EQ(get_env("BRISVAN_TEST_BYTES"), std::nullopt);
  // A POSIX path may hold any byte but NUL, so the byte that is refused as text is kept here.
  EXPECT_EQ(get_env_path("BRISVAN_TEST_BYTES"), std::filesystem::path("/home/\xff"));
  ::setenv("BRISVAN_TEST_BYTES", "", 1);
  EXPECT_EQ(get_env_path("BRISVAN_TEST_BYTES"), std::nullopt);
  ::unsetenv("BRISVAN_TEST_BYTES");
  EXPECT_EQ(get_env_path("BRISVAN_TEST_BYTES"), std::nullopt);
  EXPECT_EQ(get_env_path(""), std::nullopt);
}

}  // namespace
}  // namespace brisvan::platform
#endif

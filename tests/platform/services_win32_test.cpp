/*
 * Checks free disk space, environment variables and network interfaces on Windows by comparing
 * them with what the system or the standard library reports. The environment cases set variables
 * through the Win32 call, read them through get_env as UTF-8 and remove them again. The variables
 * belong to the whole process, so each case uses names of its own.
 */
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "platform/disk_space.hpp"
#include "platform/environment.hpp"
#include "platform/interfaces.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32_test_support.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

TEST(AvailableSpace, FolderOfAVolumeAgreesWithTheStandardLibrary) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "a" / "b");
  std::uint64_t ours = available_space(dir / "a" / "b");
  std::uint64_t theirs = std::filesystem::space(dir.path()).available;
  EXPECT_GT(ours, 0u);
  // Other processes write meanwhile; 64 MiB of slack.
  std::uint64_t diff = ours > theirs ? ours - theirs : theirs - ours;
  // The values are unsigned, so the smaller is taken from the larger; a plain difference could
  // wrap to a huge number.
  EXPECT_LT(diff, std::uint64_t{64} << 20) << ours << " vs " << theirs;
}

TEST(AvailableSpace, AVolumeThatDoesNotExistIsAnError) {
  // Find a drive letter without a volume behind it.
  DWORD drives = GetLogicalDrives();
  int free_letter = -1;
  // Bit 0 stands for A, so this goes from Z (25) down to D (3) and leaves A to C alone.
  for (int i = 25; i >= 3; --i) {
    if (!(drives & (1u << i))) {
      free_letter = i;
      break;
    }
  }
  if (free_letter < 0) GTEST_SKIP() << "every drive letter is taken";
  // With 25 free this is Z:\folder.
  std::wstring root = std::wstring(1, static_cast<wchar_t>(L'A' + free_letter)) + L":\\folder";
  EXPECT_THROW(available_space(root), OsError);
}

TEST(Environment, VariablesAsUtf8) {
  struct Case {
    const wchar_t* name;
    const wchar_t* value;  // nullptr: unset
    std::optional<std::string> expected;
  };
  // Long enough to outgrow a small fixed buffer.
  std::wstring long_value(5000, L'v');
  const Case cases[] = {
      {L"BRISVAN_TEST_PLAIN", L"C:\\Users\\x", "C:\\Users\\x"},
      {L"BRISVAN_TEST_UNICODE", L"J\u00fcrgen \u20ac \U0001F600", "J\u00fcrgen \u20ac \U0001F600"},
      {L"BRISVAN_TEST_LONG", long_value.c_str(), std::string(5000, 'v')},
      {L"BRISVAN_TEST_UNSET", nullptr, std::nullopt},
      {L"BRISVAN_TEST_LONE_SURROGATE", L"a\xD800z", std::nullopt},
  };
  for (const auto& c : cases) {
    // A null value removes the variable, which is how the unset case is made.
    SetEnvironmentVariableW(c.name, c.value);
    auto narrow = win32::to_utf8(c.name);
    EXPECT_EQ(get_env(narrow), c.expected) << narrow;
    SetEnvironmentVariableW(c.name, nullptr);
  }
  // Names a variable cannot have.
  EXPECT_EQ(get_env(""), std::nullopt);
  EXPECT_EQ(get_env("A=B"), std::nullopt);
  // The length 6 keeps the NUL and the X in the name. Cut at the NUL it would be PATH, which
  // normally exists.
  EXPECT_EQ(get_env(std::string("PATH\0X", 6)), std::nullopt);
  EXPECT_EQ(get_env("\xff"), std::nullopt);
  // A variable that Windows sets shows that the empty results above are not a lookup that finds
  // nothing at all.
  EXPECT_NE(get_env("SystemRoot"), std::nullopt);
}

TEST(Environment, NonAsciiNamesAndEmptyValues) {
  SetEnvironmentVariableW(L"BRISVAN_\u00c9T\u00c9", L"x");
  EXPECT_EQ(get_env("BRISVAN_\u00c9T\u00c9"), "x");
  SetEnvironmentVariableW(L"BRISVAN_\u00c9T\u00c9", nullptr);
  EXPECT_EQ(get_env("BRISVAN_\u00c9T\u00c9"), std::nullopt);
  // Set but empty is not unset.
  ASSERT_TRUE(SetEnvironmentVariableW(L"BRISVAN_TEST_EMPTY", L""));
  // GetEnvironmentVariableW returns 0 for an empty value and for a missing one; only the last
  // error tells them apart.
  EXPECT_EQ(get_env("BRISVAN_TEST_EMPTY"), "");
  SetEnvironmentVariableW(L"BRISVAN_TEST_EMPTY", nullptr);
}

TEST(Interfaces, LoopbackAndOnlyUsableIpv4Addresses) {
  auto addresses = ipv4_interface_addresses();
  bool loopback = false;
  for (const auto& a : addresses) {
    EXPECT_FALSE(a.interface_name.empty());
    // All zeros would mean an interface that has no address yet.
    EXPECT_NE(a.ipv4, (std::array<std::uint8_t, 4>{0, 0, 0, 0})) << a.interface_name;
    if (a.ipv4 == std::array<std::uint8_t, 4>{127, 0, 0, 1}) loopback = true;
  }
  EXPECT_TRUE(loopback) << addresses.size() << " addresses";
}

}  // namespace
}  // namespace brisvan::platform
#endif

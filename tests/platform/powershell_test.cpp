/*
 * Covers turning a script into the argument of -EncodedCommand and, outside Windows, running it
 * through a recording program placed where PowerShell would be. The encoding is checked against
 * fixed base64 text and by decoding it back to UTF-16 units. The run tests then check the
 * arguments, the exit code, the discarded output and the errors when PowerShell or the Windows
 * directory cannot be found.
 */
#include "platform/powershell.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "support/files.hpp"

#ifndef _WIN32
#include "support/recording_program.hpp"
#include "support/temp_dir.hpp"
#endif

namespace brisvan::platform {
namespace {

TEST(PowerShellTest, EncodedCommandsAreBase64OfUtf16LittleEndian) {
  // "exit 0" in UTF-16LE is 65 00 78 00 69 00 74 00 20 00 30 00.
  EXPECT_EQ(encode_powershell_command("exit 0"), "ZQB4AGkAdAAgADAA");
  // An empty script encodes to nothing, with no byte order mark in front.
  EXPECT_EQ(encode_powershell_command(""), "");
  // U+2019 is 19 20; U+1F600 the surrogate pair 3D D8 00 DE.
  EXPECT_EQ(encode_powershell_command("\xe2\x80\x99\xf0\x9f\x98\x80"), "GSA92ADe");
}

// The UTF-16LE units of an encoded command, decoded by hand.
std::u16string decode_units(const std::string& encoded) {
  // Pairs the bytes low byte first: 3D D8 gives 0x3D | 0xD800 = 0xD83D.
  Bytes bytes = base64_decode(encoded);
  // An odd count would mean half a unit. It is recorded as a failure, and the loop bound leaves
  // the stray byte unread.
  EXPECT_EQ(bytes.size() % 2, 0u);
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return units;
}

// Compared as UTF-16 units rather than as text, so both halves of a surrogate pair and the
// replacement character are checked by value.
TEST(PowerShellTest, EncodedCommandsKeepEveryCharacter) {
  struct Row {
    std::string script;
    std::u16string units;
  };
  const Row rows[] = {
      {"& {\n}\r\n", u"& {\n}\r\n"},
      {"'C:\\Users\\Zoë\\x'", u"'C:\\Users\\Zo\u00EB\\x'"},
      {"\xE2\x80\x98\xE2\x80\x9B", u"\u2018\u201B"},
      // Beyond U+FFFF: a surrogate pair.
      {"a\xF0\x9F\x93\x81z", u"a\xD83D\xDCC1z"},
      // Not UTF-8: U+FFFD, as the path text has it.
      {"a\xFFz", u"a\uFFFDz"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(decode_units(encode_powershell_command(row.script)), row.units) << row.script;
  }
}

#ifndef _WIN32

// SystemRoot points at the temporary folder, and the recorder lies at the path below it where
// run_powershell looks for powershell.exe.
class PowerShellRun : public testing::Test {
 protected:
  test::TempDir root;
  test::RecordingProgram powershell{root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe"};
  test::ScopedEnv system_root{"SystemRoot", root.path().string()};
};

// The script holds line feeds, single quotes and typographic quotes, which must all survive the
// command line.
TEST_F(PowerShellRun, TheScriptReachesPowerShellWhole) {
  // The stand-in decodes on its own, with coreutils and iconv, and reports where its output went.
  powershell.set_extra("printf '%s' \"$5\" | base64 -d | iconv -f UTF-16LE -t UTF-8 > \"$0.script\"; "
                       "streams=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); echo \"$streams\" > \"$0.streams\"; echo printed; echo warned >&2");
  // Any value but 0 will do; it shows that the script's own exit code comes back instead of an
  // error.
  powershell.set_exit_code(3);
  const std::string script = "& {\nparam([string]$Program)\n}\n -Program 'C:\\it''s \xe2\x80\x98x\xe2\x80\x98\xe2\x80\x98' -Check";
  EXPECT_EQ(run_powershell(script), 3u);
  auto calls = powershell.calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 5u);
  EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 4),
            (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand"}));
  EXPECT_EQ(test::read_file(powershell.path().string() + ".script"), script);
  // The shell's own descriptors 1 and 2 are looked up by its pid, so both point at the null device
  // and the lines it prints go nowhere.
  EXPECT_EQ(test::read_file(powershell.path().string() + ".streams"), "/dev/null\n/dev/null\n");
}

TEST_F(PowerShellRun, ExitCodeZeroAndAMissingPowerShell) {
  EXPECT_EQ(run_powershell("exit 0"), 0u);
  std::filesystem::remove(powershell.path());
  // A program that cannot be started is an error, not an exit code.
  EXPECT_EQ(test::os_error_kind_of([] { run_powershell("exit 0"); }), OsErrorKind::NotFound);
}

TEST(PowerShellTest, NoWindowsDirectoryNoRun) {
  // Unset and empty are treated alike, so an empty value cannot lead to a path that starts at the
  // root.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    test::ScopedEnv unset("SystemRoot", value);
    EXPECT_EQ(test::error_of([] { run_powershell("exit 0"); }), "Windows directory is unavailable");
  }
}

#endif

}  // namespace
}  // namespace brisvan::platform

#include "brisvan-agent/powershell.hpp"

#include <gtest/gtest.h>

#include "args.hpp"
#include "base/base64.hpp"

namespace {

using namespace brisvan::agent;
namespace fs = std::filesystem;

// The UTF-16LE units of an encoded command, decoded by hand.
std::u16string decode_units(const std::string& encoded) {
  brisvan::Bytes bytes = brisvan::base64_decode(encoded);
  EXPECT_EQ(bytes.size() % 2, 0u);
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return units;
}

TEST(PowerShell, EncodedCommandIsBase64OfUtf16LittleEndian) {
  // The form PowerShell's own documentation gives for "dir": d\0i\0r\0.
  EXPECT_EQ(encode_powershell_command("dir"), "ZABpAHIA");
  EXPECT_EQ(encode_powershell_command(""), "");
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

TEST(PowerShell, ArgumentsInOrder) {
  EXPECT_EQ(powershell_arguments("exit 3"),
            (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                                      encode_powershell_command("exit 3")}));
}

TEST(PowerShell, PathLiteralDoublesEverySingleQuote) {
  struct Row {
    std::string path;
    std::string literal;
  };
  const Row rows[] = {
      {"C:\\Program Files\\Brisvan.exe", "'C:\\Program Files\\Brisvan.exe'"},
      {"", "''"},
      {"C:\\Users\\O'Brien\\Brisvan.exe", "'C:\\Users\\O''Brien\\Brisvan.exe'"},
      {"''", "''''''"},
      // U+2018, U+2019, U+201A, U+201B: each doubled as itself.
      {"a\xE2\x80\x98" "b\xE2\x80\x99" "c\xE2\x80\x9A" "d\xE2\x80\x9B" "e",
       "'a\xE2\x80\x98\xE2\x80\x98" "b\xE2\x80\x99\xE2\x80\x99" "c\xE2\x80\x9A\xE2\x80\x9A"
       "d\xE2\x80\x9B\xE2\x80\x9B" "e'"},
      // Neighbours that PowerShell does not take for quotes stay single.
      {"\xE2\x80\x97\xE2\x80\x9C\xE2\x80\x9D\"`$x", "'\xE2\x80\x97\xE2\x80\x9C\xE2\x80\x9D\"`$x'"},
      {"Zoë's ‘copy’", "'Zoë''s ‘‘copy’’'"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(quote_powershell_literal(fs::path(brisvan::test::os(row.path))), row.literal) << row.literal;
  }
  EXPECT_EQ(quote_powershell_literal(fs::path(brisvan::test::not_unicode())), "'a\xEF\xBF\xBD'");
}

}  // namespace

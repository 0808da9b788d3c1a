#include "brisvan-agent/powershell.hpp"

#include <gtest/gtest.h>

#include "args.hpp"

namespace {

using namespace brisvan::agent;
namespace fs = std::filesystem;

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

/*
 * Checks that a path is shown in double quotes with its special characters escaped.
 */
#ifndef _WIN32  // the Win32 side has its own *_win32_test.cpp files
#include "platform/quoted_path.hpp"

#include <gtest/gtest.h>

namespace brisvan::platform {
namespace {

TEST(QuotedPathTest, EscapesLikeAStringLiteral) {
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/a b/.tmpXyZ123", "\"/tmp/a b/.tmpXyZ123\""},
      {"C:\\Users\\me", "\"C:\\\\Users\\\\me\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"tab\there\nnew", "\"tab\\there\\nnew\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"", "\"\""},
  };
  for (const auto& [raw, quoted] : cases) {
    EXPECT_EQ(quoted_path(raw), quoted);
  }
}

}  // namespace
}  // namespace brisvan::platform
#endif

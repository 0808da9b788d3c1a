/*
 * Checks conversion between UTF-8 and the system's own text form. utf8_of is strict and gives no
 * value for malformed input, while lossy_utf8_of puts a replacement character in its place; both
 * are tried on bytes and on wide units.
 */
#include "brisvan-agent/os_text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace brisvan::agent;

// U+FFFD, the replacement character, in UTF-8.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(OsText, BytesAreTextOnlyWhenValidUtf8) {
  EXPECT_EQ(utf8_of(std::string_view("Zo\xC3\xAB")), "Zo\xC3\xAB");
  EXPECT_EQ(utf8_of(std::string_view("a\xFF")), std::nullopt);
  EXPECT_EQ(utf8_of(std::string_view("\xED\xA0\x80")), std::nullopt);  // an encoded surrogate
  // The literal is split because b is a hex digit and would otherwise extend the \xFF escape.
  EXPECT_EQ(lossy_utf8_of(std::string_view("a\xFF" "b\xC3")), "a" + FFFD + "b" + FFFD);
}

TEST(OsText, Utf16PairsAreJoinedAndLoneSurrogatesReplaced) {
  struct Row {
    std::wstring units;
    std::optional<std::string> strict;
    std::string lossy;
  };
  auto w = [](std::initializer_list<unsigned> units) {
    std::wstring s;
    for (unsigned u : units) s.push_back(static_cast<wchar_t>(u));
    return s;
  };
  // In the fifth row the first 0xD83D has no partner and is replaced, while the second joins
  // 0xDCC1 to form U+1F4C1.
  const Row rows[] = {
      {w({'a', 0xEB}), "a\xC3\xAB", "a\xC3\xAB"},
      {w({0xD83D, 0xDCC1}), "\xF0\x9F\x93\x81", "\xF0\x9F\x93\x81"},
      {w({'a', 0xD83D}), std::nullopt, "a" + FFFD},
      {w({0xDCC1, 'b'}), std::nullopt, FFFD + "b"},
      {w({0xD83D, 0xD83D, 0xDCC1}), std::nullopt, FFFD + "\xF0\x9F\x93\x81"},
      {w({0x2018, 0x201B}), "\xE2\x80\x98\xE2\x80\x9B", "\xE2\x80\x98\xE2\x80\x9B"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(utf8_of(std::wstring_view(row.units)), row.strict) << row.lossy;
    EXPECT_EQ(lossy_utf8_of(std::wstring_view(row.units)), row.lossy);
  }
}

TEST(OsText, Utf8RoundTripsThroughTheSystemForm) {
  const std::string text = "C:\\Users\\O'Brien\\\xE2\x80\x98x\xE2\x80\x99\\\xF0\x9F\x93\x81";
  EXPECT_EQ(utf8_of(os_string_from_utf8(text)), text);
  EXPECT_EQ(path_text(std::filesystem::path(os_string_from_utf8(text))), text);
}

}  // namespace

#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brisvan {
namespace {

TEST(Utf8Test, AcceptsWellFormedText) {
  const std::string cases[] = {
      "",
      "plain ascii",
      std::string("nul\0inside", 10),
      "\x7f",
      "\xc2\x80",          // U+0080
      "\xdf\xbf",          // U+07FF
      "\xe0\xa0\x80",      // U+0800
      "\xed\x9f\xbf",      // U+D7FF, just below the surrogates
      "\xee\x80\x80",      // U+E000, just above them
      "\xef\xbf\xbf",      // U+FFFF
      "\xf0\x90\x80\x80",  // U+10000
      "\xf4\x8f\xbf\xbf",  // U+10FFFF
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
  };
  for (const auto& text : cases) {
    EXPECT_TRUE(is_valid_utf8(text)) << testing::PrintToString(text);
  }
}

TEST(Utf8Test, RefusesMalformedText) {
  const std::string cases[] = {
      "\x80",                  // lone continuation
      "a\xbf",
      "\xc0\x80",              // overlong NUL
      "\xc1\xbf",              // overlong U+007F
      "\xe0\x80\x80",          // overlong U+0000 in three bytes
      "\xe0\x9f\xbf",          // overlong U+07FF
      "\xf0\x80\x80\x80",      // overlong in four bytes
      "\xf0\x8f\xbf\xbf",      // overlong U+FFFF
      "\xed\xa0\x80",          // U+D800
      "\xed\xbf\xbf",          // U+DFFF
      "\xed\xa0\xbd\xed\xb8\x80",  // an encoded surrogate pair
      "\xf4\x90\x80\x80",      // U+110000
      "\xf5\x80\x80\x80",
      "\xf8\x88\x80\x80\x80",
      "\xff",
      "\xc3",                  // cut short at the end
      "\xe2\x82",
      "\xf0\x9f\x98",
      "\xc3x",                 // cut short by a non-continuation
      "\xe2\x82x",
      "\xf0\x9f\x98x",
      "ok\xe2\x82",
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(text);
  }
}

TEST(Utf8Test, Utf16LengthCountsSupplementaryCharactersTwice) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"caf\xc3\xa9", 4},
      {"\xe2\x82\xac", 1},
      {"\xef\xbf\xbf", 1},
      {"\xf0\x90\x80\x80", 2},
      {"a\xf0\x9f\x98\x80z\xf4\x8f\xbf\xbf", 6},
  };
  for (const auto& [text, units] : cases) {
    EXPECT_EQ(utf16_length(text), units) << testing::PrintToString(text);
  }
}

TEST(Utf8Test, IllFormedSequencesBecomeReplacementCharacters) {
  const std::string R = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"a\xffz", "a" + R + "z"},
      {"\xc3", R},                          // cut short at the end
      {"\xe2\x82z", R + R + "z"},          // cut short before a plain byte
      {"\xed\xa0\x80", R + R + R},          // a surrogate
      {"\xc0\x80", R + R},                  // overlong
      {"\xf4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(replace_invalid_utf8(in), out) << testing::PrintToString(in);
  }
}

TEST(Utf8Test, Utf16UnitsWithSurrogatePairs) {
  EXPECT_EQ(utf8_to_utf16(""), u"");
  EXPECT_EQ(utf8_to_utf16("A\xc3\xa9\xe2\x80\x98"), u"A\u00e9\u2018");
  EXPECT_EQ(utf8_to_utf16("\xf0\x9f\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(utf8_to_utf16("\xf4\x8f\xbf\xbf"), (std::u16string{0xDBFF, 0xDFFF}));
  EXPECT_EQ(utf8_to_utf16("a\xff" "b\xe2\x82"), (std::u16string{u'a', 0xFFFD, u'b', 0xFFFD, 0xFFFD}));
}

}  // namespace
}  // namespace brisvan

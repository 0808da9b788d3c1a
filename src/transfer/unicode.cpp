/*
 * Measures, lower-cases, trims and cuts UTF-8 text with ICU. The functions that walk the text
 * character by character share one decoder, which moves the caller's index past what it read;
 * lower-casing instead converts the whole string to UTF-16 and back. Trimming and cutting return
 * views into the caller's text, so the text must outlive the result.
 */
#include "transfer/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace brisvan::transfer {
namespace {

// Decodes one code point at i, or a negative value for an invalid sequence.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c;
  auto length = static_cast<std::int32_t>(text.size());
  auto index = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), index, length, c);
  i = static_cast<std::size_t>(index);
  return c;
}

}  // namespace

std::optional<std::size_t> utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c = next_code_point(text, i);
    if (c < 0) return std::nullopt;
    // A character above U+FFFF takes two units: "a" followed by U+1F600 counts 1 + 2 = 3.
    units += U16_LENGTH(c);
  }
  return units;
}

std::string to_lower_full(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  out.reserve(text.size());
  u.toUTF8String(out);
  return out;
}

std::string_view trim_trailing_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. U+3000 is E3 80 80, so start
    // moves back two more bytes and the space is cut whole.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    UChar32 c = next_code_point(text, i);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view utf16_prefix(std::string_view text, std::size_t budget) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    UChar32 c = next_code_point(text, next);
    if (c < 0) break;
    std::size_t units = U16_LENGTH(c);
    // With a budget of 2, "a" and U+1F600 would need 3 units, so the cut comes after "a".
    if (used + units > budget) break;
    used += units;
    i = next;
  }
  return text.substr(0, i);
}

}  // namespace brisvan::transfer

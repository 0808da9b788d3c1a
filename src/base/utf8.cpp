/*
 * Checks, measures, repairs and converts UTF-8. The validator holds the rules for well-formed
 * sequences, and decode_at relies on it to read one code point at a time. The repair and the
 * UTF-16 conversion both step through their input with decode_at, so they agree on what is
 * malformed and put U+FFFD in its place.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace brisvan {

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    std::uint8_t lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    int extra;
    // The second byte's range is narrowed for the leads that could otherwise
    // encode overlongs, surrogates or values past U+10FFFF.
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // This must come before the reads below: the lead and its extra bytes all have to be present.
    // A lead of 0xE2 with one byte after it leaves 2 <= 2 and is refused.
    if (end - p <= extra) return false;
    if (p[1] < low || p[1] > high) return false;
    for (int i = 2; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += extra + 1;
  }
  return true;
}

// Counts from lead bytes alone, which is why the input must be valid already. Code points of four
// bytes lie above U+FFFF and need a surrogate pair, hence two units.
std::size_t utf16_length(std::string_view valid_utf8) {
  std::size_t units = 0;
  for (char c : valid_utf8) {
    auto byte = static_cast<std::uint8_t>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation bytes add nothing
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The caller must pass a valid code point, as surrogates and values past U+10FFFF are not checked
// for. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Length of the well-formed sequence at text[i] and its code point; 0 when none starts there.
std::size_t decode_at(std::string_view text, std::size_t i, std::uint32_t& cp) {
  std::size_t rest = text.size() - i;
  std::size_t length = 1;
  auto lead = static_cast<std::uint8_t>(text[i]);
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0x80) {
    return 0;
  }
  // The length is compared first because substr would silently shorten a sequence cut off by the
  // end of the text. The validator then sees exactly one candidate sequence.
  if (length > rest || !is_valid_utf8(text.substr(i, length))) return 0;
  static constexpr std::uint8_t LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // The mask is indexed by sequence length and strips the marker bits from the lead; entry 0 is
  // just a filler.
  cp = lead & LEAD_MASK[length];
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
  return length;
}

constexpr std::uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

}  // namespace

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t cp = 0;
    std::size_t length = decode_at(bytes, i, cp);
    if (length == 0) {
      append_utf8(out, REPLACEMENT_CHARACTER);
      // Only one byte is skipped, so decoding resumes at the next one and no valid text after a
      // fault is lost. The bytes E2 82 41 give two replacement characters and then "A".
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view bytes) {
  std::u16string out;
  // One unit per input byte is enough: a single byte gives at most one unit, and four bytes give
  // two.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t cp = REPLACEMENT_CHARACTER;
    std::size_t length = decode_at(bytes, i, cp);
    i += length == 0 ? 1 : length;
    if (length == 0) cp = REPLACEMENT_CHARACTER;
    if (cp >= 0x10000) {
      // The remaining 20 bits are split into two halves of ten: U+1F600 leaves 0xF600, which gives
      // D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace brisvan

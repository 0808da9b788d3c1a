/*
 * Makes random UUIDs, prints them and reads them back from text. Reading first turns the text into
 * code points, so that lengths and positions count characters, then lets the total length pick the
 * form. The hyphenated forms share check_groups, which hands back bare digits, and parse_uuid
 * joins these in pairs to bytes. A text that is no UUID ends in fail, and the order of the checks
 * decides which single reason is given.
 */
#include "base/uuid.hpp"

#include <vector>

#include "base/hex.hpp"
#include "base/random.hpp"

namespace brisvan {

Uuid Uuid::generate_v4() {
  Octets bytes;
  fill_random(bytes);
  // The high half of byte 6 holds the version and becomes 4, the low half stays random: 0xAB turns
  // into 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 mark the variant and become 10: 0xFF turns into 0xBF and 0x00 into
  // 0x80, so this digit prints as 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

bool Uuid::is_nil() const noexcept {
  for (auto b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

std::string Uuid::to_string() const {
  std::string hex = to_hex(bytes_);
  std::string out;
  out.reserve(36);
  // Offsets count digits in the unhyphenated text, each one the sum of the lengths before it; 32
  // digits and four hyphens make the 36 reserved above.
  out.append(hex, 0, 8).append(1, '-');
  out.append(hex, 8, 4).append(1, '-');
  out.append(hex, 12, 4).append(1, '-');
  out.append(hex, 16, 4).append(1, '-');
  out.append(hex, 20, 12);
  return out;
}

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr std::size_t GROUP_LENGTHS[5] = {8, 4, 4, 4, 12};
constexpr std::string_view URN_PREFIX = "urn:uuid:";

// Code points of the text; a byte that starts no well-formed sequence is one
// U+FFFD, so lengths and indices stay meaningful for any input.
std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    std::uint8_t lead = *p;
    if (lead < 0x80) {
      out.push_back(lead);
      ++p;
      continue;
    }
    int extra = 0;
    // Bounds for the second byte only; some lead bytes narrow them below, while later bytes may be
    // anything from 0x80 to 0xBF.
    std::uint8_t low = 0x80, high = 0xBF;
    char32_t value = 0;
    // 0xC0 and 0xC1 could only start overlong forms. They match no branch, as do stray
    // continuation bytes and leads above 0xF4, so extra stays 0 and the byte is replaced.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      value = lead & 0x0F;
      // After 0xE0 a lower second byte would be an overlong form; after 0xED a higher one would
      // give a surrogate.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      value = lead & 0x07;
      // After 0xF0 a lower second byte would be overlong; after 0xF4 a higher one would pass
      // U+10FFFF.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // The length test comes before p[1] is read, which keeps a sequence cut short at the end from
    // reading past the text.
    bool ok = extra > 0 && end - p > extra && p[1] >= low && p[1] <= high;
    for (int i = 2; ok && i <= extra; ++i) ok = (p[i] & 0xC0) == 0x80;
    if (!ok) {
      out.push_back(REPLACEMENT);
      // Only the lead is skipped, so the bytes after it are looked at afresh: E2 41 gives U+FFFD
      // and then "A".
      ++p;
      continue;
    }
    // Each further byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82 and then 0x20AC.
    for (int i = 1; i <= extra; ++i) value = (value << 6) | (p[i] & 0x3F);
    out.push_back(value);
    p += extra + 1;
  }
  return out;
}

std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

[[noreturn]] void fail(std::string reason) { throw UuidParseError(std::move(reason)); }

[[noreturn]] void fail_character(char32_t c, std::size_t index) {
  fail("invalid character: found `" + encode(c) + "` at " + std::to_string(index));
}

bool has_urn_prefix(const std::vector<char32_t>& chars) {
  if (chars.size() < URN_PREFIX.size()) return false;
  for (std::size_t i = 0; i < URN_PREFIX.size(); ++i) {
    char32_t c = chars[i];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c != static_cast<char32_t>(URN_PREFIX[i])) return false;
  }
  return true;
}

struct Body {
  std::size_t begin;  // index into the whole input
  std::size_t end;
};

// Checks chars[body] as five hyphen-separated groups; returns their 32 digits.
std::vector<char32_t> check_groups(const std::vector<char32_t>& chars, Body body) {
  // Hyphens separate groups, so there is one group more than hyphens, and an empty body still
  // counts as one. The count must be settled first, because group indexes the five GROUP_LENGTHS
  // below.
  std::size_t groups = 1;
  for (std::size_t i = body.begin; i < body.end; ++i) {
    if (chars[i] == '-') ++groups;
  }
  if (groups != 5) {
    fail("invalid group count: expected 5, found " + std::to_string(groups));
  }
  std::size_t group = 0, length = 0;
  // Runs one step past the last character to close the final group, which no hyphen ends; the test
  // for body.end comes first so that chars[i] is not read there.
  for (std::size_t i = body.begin; i <= body.end; ++i) {
    if (i == body.end || chars[i] == '-') {
      if (length != GROUP_LENGTHS[group]) {
        fail("invalid group length in group " + std::to_string(group + 1) + ": expected " +
             std::to_string(GROUP_LENGTHS[group]) + ", found " + std::to_string(length));
      }
      ++group;
      length = 0;
    } else {
      ++length;
    }
  }
  std::vector<char32_t> digits;
  digits.reserve(32);
  for (std::size_t i = body.begin; i < body.end; ++i) {
    if (chars[i] == '-') continue;
    // The index is that of the whole input, so the first digit inside braces is character 2.
    if (hex_value(chars[i]) < 0) fail_character(chars[i], i + 1);
    digits.push_back(chars[i]);
  }
  return digits;
}

}  // namespace

Uuid parse_uuid(std::string_view text) {
  std::vector<char32_t> chars = decode(text);
  const std::size_t n = chars.size();
  std::vector<char32_t> digits;
  if (n == 32) {
    for (std::size_t i = 0; i < n; ++i) {
      if (hex_value(chars[i]) < 0) fail_character(chars[i], i + 1);
    }
    digits = chars;
  } else if (n == 36) {
    digits = check_groups(chars, {0, 36});
  } else if (n == 38 && chars.front() == '{' && chars.back() == '}') {
    digits = check_groups(chars, {1, 37});
  } else if (n == 45 && has_urn_prefix(chars)) {
    digits = check_groups(chars, {9, 45});
  } else {
    Body body{0, n};
    // The test of n also keeps front() and back() from being called on an empty text.
    if (n >= 2 && chars.front() == '{' && chars.back() == '}') {
      body = {1, n - 1};
    } else if (has_urn_prefix(chars)) {
      body = {URN_PREFIX.size(), n};
    }
    bool hyphenated = false;
    for (std::size_t i = body.begin; i < body.end; ++i) hyphenated = hyphenated || chars[i] == '-';
    // Called for the reason it throws; the digits are not wanted, as the length is already wrong.
    if (hyphenated) check_groups(chars, body);
    // Groups of the right shape make 36 characters, so a wrapper of the wrong
    // length never gets this far; this is the reason for all the rest.
    fail("invalid length: found " + std::to_string(n));
  }
  Uuid::Octets bytes;
  for (std::size_t i = 0; i < 16; ++i) {
    // Every digit has passed the hex check by now, so no negative value gets shifted; "a" and "f"
    // give 10 * 16 + 15 = 0xAF.
    bytes[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) << 4 | hex_value(digits[2 * i + 1]));
  }
  return Uuid(bytes);
}

}  // namespace brisvan

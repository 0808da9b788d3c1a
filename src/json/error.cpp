/*
 * Builds the texts that JSON errors carry and the exception that holds them. The found_ functions
 * describe a value that was met, and functions such as invalid_type and unknown_field join a
 * description or a name with what was expected. The position suffix comes from one place, the
 * JsonError constructor that takes a Position, so the builders return text without one.
 * found_string and lossy_utf8 share decode_utf8 and so agree on which bytes are bad.
 */
#include "json/error.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.hpp"

namespace brisvan::json {

namespace {

std::string with_position(std::string_view text, Position at) {
  std::string s(text);
  s += " at line ";
  s += std::to_string(at.line);
  s += " column ";
  s += std::to_string(at.column);
  return s;
}

void append_code_point_escape(std::string& out, std::uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
  out += buf;
}

// Decodes one UTF-8 sequence; returns its length or 0 when it is not valid.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  // i must be below s.size(). The lead byte's high bits give the length: 110 means 2, 1110 means
  // 3, 11110 means 4; a continuation byte gives 0.
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  if (!is_valid_utf8(s.substr(i, len))) return 0;
  if (len == 1) {
    cp = b;
  } else {
    // The mask leaves the lead byte's payload bits: 0x1f, 0x0f or 0x07 for 2, 3 or 4 bytes. C3 A9
    // gives 3, then 3 << 6 | 0x29 = 0xE9.
    cp = b & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  }
  return len;
}

}  // namespace

// The base is built first, from a message still intact; only then is it moved into text_.
// position_ stays empty.
JsonError::JsonError(std::string message) : Error(message, nullptr), text_(std::move(message)) {}

JsonError::JsonError(std::string_view text, Position at)
    : Error(with_position(text, at), nullptr), text_(text), position_(at) {}

std::string found_null() { return "null"; }
std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string found_integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string found_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string found_float(double value) { return "floating point `" + format_float(value) + "`"; }

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, laid out plainly for exponents from -5 to 16
  // (with ".0" when integral) and as d.ddde<x> beyond: 1.0, 100.0, 1e300, 1e-7.
  char buf[64];
  // The shortest form of a double takes at most 24 characters, so buf is large enough and res.ec
  // is not checked.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  // stoi accepts the signed, zero-padded exponent that to_chars writes: "+02" gives 2.
  int exp10 = std::stoi(sci.substr(e + 1));
  int kk = exp10 + 1;  // value = 0.<digits> * 10^kk
  int n = static_cast<int>(digits.size());
  // 100 has digits "1" and kk 3, so two zeros and ".0" follow; 123.45 also has kk 3 and is split
  // after three digits. 1e15 (kk 16) is the largest power of ten written this way.
  if (kk > 0 && kk <= 16) {
    if (n <= kk) {
      out += digits;
      out.append(static_cast<std::size_t>(kk - n), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(kk));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(kk));
    }
  } else if (kk > -5 && kk <= 0) {
    // 0.001 arrives as 1e-03, so kk is -2 and two zeros precede the digits; 1e-5 is the smallest
    // power of ten laid out like this.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string found_string(std::string_view value) {
  // As a string literal shows it.
  std::string out = "string \"";
  for (std::size_t i = 0; i < value.size();) {
    std::uint32_t cp = 0;
    std::size_t len = decode_utf8(value, i, cp);
    if (len == 0) {
      // U+FFFD stands for one bad byte, not for a whole broken sequence: a cut-off E2 82 yields
      // two of them.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp == 0xad || (cp >= 0x200b && cp <= 0x200f) ||
            (cp >= 0x2028 && cp <= 0x202e) || cp == 0xfeff) {
          append_code_point_escape(out, cp);
        } else {
          out.append(value.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&](std::string_view name) {
    out += '`';
    out += name;
    out += '`';
  };
  if (names.empty()) return "there are no fields";
  if (names.size() <= 2) {
    quoted(names[0]);
    if (names.size() == 2) {
      out += " or ";
      quoted(names[1]);
    }
    return out;
  }
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    quoted(names[i]);
  }
  return out;
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  return "unknown field `" + std::string(name) + "`, expected " + name_list(expected);
}
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  return "unknown variant `" + std::string(name) + "`, expected " + name_list(expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}
std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string uuid_parsing_failed(std::string_view reason) { return "UUID parsing failed: " + std::string(reason); }
std::string variant_index_expected(std::size_t count) {
  return "variant index 0 <= i < " + std::to_string(count);
}

// Valid sequences are copied byte for byte, so text that is already UTF-8 comes back unchanged.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t cp = 0;
    std::size_t len = decode_utf8(bytes, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace brisvan::json

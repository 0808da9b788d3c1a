// Hosts and percent-encoding of the URL parser.
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <string>

#include "agent/service/url.hpp"
#include "agent/service/url_detail.hpp"
#include "base/utf8.hpp"

namespace brisvan::service {

using namespace url_detail;

namespace url_detail {

std::u32string decode_utf8_lossy(std::string_view text) {
  std::u32string out;
  auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT moves i past the sequence and gives a negative c for a bad one, so the loop goes
    // forward on any input.
    U8_NEXT(bytes, i, length, c);
    out += c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

namespace {

// Query, Path and Userinfo build on each other, so each test returns as soon as the smaller set is
// decided; SpecialQuery adds only the single quote to Query. "%" is in none of the sets, which
// leaves escapes already in the text as they are.
bool in_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
    case EncodeSet::SpecialQuery:
    case EncodeSet::Path:
    case EncodeSet::Userinfo:
      break;
  }
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  if (set == EncodeSet::Query) return false;
  if (set == EncodeSet::SpecialQuery) return c == '\'';
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
  if (set == EncodeSet::Path) return false;
  return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
}

}  // namespace

void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  std::string bytes;
  append_utf8(bytes, c);
  if (!in_set(c, set)) {
    out += bytes;
    return;
  }
  for (unsigned char b : bytes) {
    char hex[4];
    // One escape for each UTF-8 byte: U+00E9 becomes "%C3%A9".
    std::snprintf(hex, sizeof hex, "%%%02X", b);
    out += hex;
  }
}

}  // namespace url_detail

namespace {

bool forbidden_host(char32_t c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(char32_t c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Gives one part more than there are dots, empty parts included, so the result is never empty and
// callers may use back() on it. The parts point into the text behind s.
std::vector<std::u32string_view> split_dots(std::u32string_view s) {
  std::vector<std::u32string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find(U'.', start);
    if (dot == std::u32string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// An IPv4 number, or none for text that is not one. Values past 2^32 are held
// at 2^32, which every caller refuses the same way.
std::optional<std::uint64_t> ipv4_number(std::u32string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x7f" is hexadecimal 127, "010" is octal 8 and "0x" alone is 0, while a lone "0" stays
  // decimal and "08" is no number.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char32_t c : s) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) digit = static_cast<unsigned>(hex_value(c));
    else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) digit = c - '0';
    else return std::nullopt;
    value = value * radix + digit;
    // Held after each digit: 2^32 * 16 + 15 still fits in 64 bits, so the value cannot wrap
    // however long the text is.
    if (value > (1ull << 32)) value = 1ull << 32;
  }
  return value;
}

bool ends_in_number(std::u32string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  bool digits = !last.empty();
  for (char32_t c : last) digits = digits && is_ascii_digit(c);
  return digits || ipv4_number(last).has_value();
}

Ipv4Address parse_ipv4(std::u32string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) throw UrlError("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) throw UrlError("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) throw UrlError("invalid IPv4 address");
  }
  // The last number fills the bytes that the others leave over. In "127.1" it may go up to 2^24 -
  // 1, and the address is (127 << 24) + 1, which is 127.0.0.1. A single number may use all 32
  // bits, and a value held at 2^32 fails here.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) throw UrlError("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<Ipv4Address>(address);
}

// Fills address from the left. piece is the next slot to write and compress the slot after a "::";
// what was written from there on is moved to the right end once the input is used up.
Ipv6Address parse_ipv6(std::u32string_view in) {
  auto fail = [] { return UrlError("invalid IPv6 address"); };
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char32_t { return i < in.size() ? in[i] : 0xFFFFFFFF; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') throw fail();
    p += 2;
    // The "::" takes a slot of its own, as it stands for at least one zero piece.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) throw fail();
    // The ":" after a piece is already consumed further down, so one seen here is the second of a
    // "::", which may occur only once.
    if (at(p) == ':') {
      if (compress) throw fail();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) throw fail();
      // The digits just read as hex were the first decimal number, so go back and read them again.
      p -= length;
      if (piece > 6) throw fail();
      int numbers_seen = 0;
      while (p < in.size()) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else throw fail();
        }
        if (!is_ascii_digit(at(p))) throw fail();
        while (is_ascii_digit(at(p))) {
          unsigned number = at(p) - '0';
          if (!part) part = number;
          else if (*part == 0) throw fail();
          else part = *part * 10 + number;
          if (*part > 255) throw fail();
          ++p;
        }
        // Two numbers share a piece: 192.168 gives 192 * 0x100 + 168 = 0xC0A8. The slot moves on
        // after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) throw fail();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ":" must be followed by something: "1:" fails here, while "1::" goes round to the
      // test for "::" above.
      if (p >= in.size()) throw fail();
    } else if (p < in.size()) {
      throw fail();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      // "::1" arrives with compress 1, piece 2 and address[1] = 1; one swap moves the 1 to
      // address[7] and leaves a zero behind. Working from the back keeps the order when the old
      // and new places overlap.
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    throw fail();
  }
  return address;
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() && is_ascii_hex(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(bytes[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(bytes[i + 2])));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

// Plain ASCII needs only lower case and can skip ICU. A label starting with "xn--" cannot, because
// its encoded part has to be validated.
bool needs_idna(std::u32string_view domain) {
  for (char32_t c : domain) {
    if (c > 0x7F) return true;
  }
  for (auto label : split_dots(domain)) {
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
  }
  return false;
}

// UTS #46 ToASCII with the URL Standard's options: no hyphen, STD3 or DNS length
// checks, bidi and joiner checks on, nontransitional.
std::u32string domain_to_ascii(std::u32string_view domain) {
  if (!needs_idna(domain)) {
    std::u32string lower;
    for (char32_t c : domain) lower += ascii_lower(c);
    return lower;
  }
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                    UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                &status);
  if (U_FAILURE(status)) throw UrlError("invalid international domain name");
  std::string input = encode_utf8(domain);
  std::string out(input.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  auto length = uidna_nameToASCII_UTF8(idna, input.data(), static_cast<std::int32_t>(input.size()), out.data(),
                                       static_cast<std::int32_t>(out.size()), &info, &status);
  // Closed before the checks below, which may throw and would otherwise leak it.
  uidna_close(idna);
  // ICU sets these flags whatever the options are, so the checks that are not wanted have to be
  // masked out of its result.
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) throw UrlError("invalid international domain name");
  out.resize(static_cast<std::size_t>(length));
  return decode_utf8_lossy(out);
}

}  // namespace

Host parse_host(std::u32string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    // "[" alone fails here too, so the length given to substr below cannot go under zero.
    if (input.back() != ']') throw UrlError("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    std::string out;
    for (char32_t c : input) {
      if (forbidden_host(c)) throw UrlError("invalid domain character");
      percent_encode(out, c, EncodeSet::C0Control);
    }
    return out;
  }
  // Escapes are decoded before the conversion and the characters are checked after it, so "a%2Fb"
  // fails on its "/" instead of becoming a host.
  std::u32string domain = decode_utf8_lossy(percent_decode(encode_utf8(input)));
  std::u32string ascii = domain_to_ascii(domain);
  if (ascii.empty()) throw UrlError("empty host");
  for (char32_t c : ascii) {
    if (forbidden_domain(c)) throw UrlError("invalid domain character");
  }
  // "0x7f.1" comes out as 127.0.0.1. Once the last label is numeric there is no way back to a
  // domain name: a bad address is an error.
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return encode_utf8(ascii);
}

std::string serialize_host(const Host& host) {
  if (auto* name = std::get_if<std::string>(&host)) return *name;
  if (auto* v4 = std::get_if<Ipv4Address>(&host)) {
    return std::to_string(*v4 >> 24) + "." + std::to_string((*v4 >> 16) & 0xFF) + "." +
           std::to_string((*v4 >> 8) & 0xFF) + "." + std::to_string(*v4 & 0xFF);
  }
  const auto& v6 = std::get<Ipv6Address>(host);
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
  // the first of two equal runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && v6[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && v6[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After a written piece one ":" is already there, so the pieces 1,0,0,0,0,0,0,1 give "1:",
      // ":" and "1", together "1::1". At the start both colons are still needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", v6[i]);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

}  // namespace brisvan::service

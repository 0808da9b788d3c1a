/*
 * Turns socket address text into endpoints and back. Parsing moves one Cursor through small
 * readers that give nothing on a mismatch; parse_socket_address takes the IPv6 form on a leading
 * bracket, else IPv4, and accepts only if the text ends right after the port. The number and
 * address readers put the cursor back on failure, so another form can be tried from the same
 * place. Printing works from the address bytes.
 */
#include "agent/records/socket_address.hpp"

#include <array>
#include <cstdint>

#include "base/error.hpp"
#include "base/hex.hpp"

namespace brisvan::records {
namespace {

namespace ip = boost::asio::ip;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Cursor over the text; every reader leaves it unchanged when it fails.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos == text.size(); }
  char peek() const { return at_end() ? '\0' : text[pos]; }
  bool take(char c) {
    // At the end peek gives a null character, so the at_end check keeps take('\0') from stepping
    // past the text.
    if (peek() != c || at_end()) return false;
    ++pos;
    return true;
  }
};

// Decimal number of any length (leading zeros allowed) up to max.
std::optional<std::uint64_t> read_decimal(Cursor& c, std::uint64_t max) {
  std::size_t start = c.pos;
  std::uint64_t value = 0;
  while (!c.at_end() && is_digit(c.peek())) {
    value = value * 10 + static_cast<std::uint64_t>(c.peek() - '0');
    // Checking after each digit keeps value far below the 64-bit limit: for a port, 65536 is
    // refused at 6553 * 10 + 6.
    if (value > max) {
      c.pos = start;
      return std::nullopt;
    }
    ++c.pos;
  }
  // No digit at all is a failure, not zero.
  if (c.pos == start) return std::nullopt;
  return value;
}

// One to three digits, 0 to 255, no leading zero.
std::optional<std::uint8_t> read_ipv4_part(Cursor& c) {
  std::size_t start = c.pos;
  unsigned value = 0;
  int digits = 0;
  while (digits < 3 && !c.at_end() && is_digit(c.peek())) {
    value = value * 10 + static_cast<unsigned>(c.peek() - '0');
    ++c.pos;
    ++digits;
  }
  bool leading_zero = digits > 1 && c.text[start] == '0';
  // Refuses 256 by its value, 01 by its leading zero and 1234 because a digit is left after three.
  if (digits == 0 || leading_zero || value > 255 || (!c.at_end() && is_digit(c.peek()))) {
    c.pos = start;
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

std::optional<ip::address_v4::bytes_type> read_ipv4(Cursor& c) {
  std::size_t start = c.pos;
  ip::address_v4::bytes_type bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0 && !c.take('.')) {
      c.pos = start;
      return std::nullopt;
    }
    auto part = read_ipv4_part(c);
    if (!part) {
      c.pos = start;
      return std::nullopt;
    }
    bytes[i] = *part;
  }
  return bytes;
}

std::optional<std::uint16_t> read_hex_group(Cursor& c) {
  std::size_t start = c.pos;
  unsigned value = 0;
  int digits = 0;
  while (digits < 4 && !c.at_end() && hex_value(c.peek()) >= 0) {
    value = value * 16 + static_cast<unsigned>(hex_value(c.peek()));
    ++c.pos;
    ++digits;
  }
  // A fifth hex digit makes the group fail rather than end, so 12345 is not taken as 1234.
  if (digits == 0 || (!c.at_end() && hex_value(c.peek()) >= 0)) {
    c.pos = start;
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Reads up to limit groups separated by ":" into out (two bytes each); a dotted
// IPv4 tail counts as two groups and ends them. Returns the number of groups
// read; ipv4 tells whether they ended with such a tail.
std::size_t read_groups(Cursor& c, std::uint8_t* out, std::size_t limit, bool& ipv4) {
  ipv4 = false;
  std::size_t count = 0;
  while (count < limit) {
    std::size_t before = c.pos;
    if (count > 0 && !c.take(':')) break;
    if (limit - count >= 2) {
      Cursor probe = c;
      if (auto v4 = read_ipv4(probe)) {
        c = probe;
        for (std::size_t i = 0; i < 4; ++i) out[count * 2 + i] = (*v4)[i];
        ipv4 = true;
        return count + 2;
      }
    }
    auto group = read_hex_group(c);
    if (!group) {
      // Gives back the colon taken above, so that in 1::2 both colons are left for read_ipv6.
      c.pos = before;
      break;
    }
    out[count * 2] = static_cast<std::uint8_t>(*group >> 8);
    out[count * 2 + 1] = static_cast<std::uint8_t>(*group & 0xff);
    ++count;
  }
  return count;
}

std::optional<ip::address_v6::bytes_type> read_ipv6(Cursor& c) {
  std::size_t start = c.pos;
  std::array<std::uint8_t, 16> head{};
  bool head_ipv4 = false;
  std::size_t head_count = read_groups(c, head.data(), 8, head_ipv4);
  ip::address_v6::bytes_type bytes{};
  if (head_count == 8) {
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = head[i];
    return bytes;
  }
  // Short of eight groups only with "::", which stands for at least one group;
  // a dotted IPv4 part holds the last 32 bits, so none may come before it.
  if (head_ipv4 || !(c.take(':') && c.take(':'))) {
    c.pos = start;
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> tail{};
  // One group is kept back for "::", so 1:2:3:4:5:6:7:: leaves no room for a tail.
  std::size_t limit = 8 - (head_count + 1);
  bool tail_ipv4 = false;
  std::size_t tail_count = read_groups(c, tail.data(), limit, tail_ipv4);
  for (std::size_t i = 0; i < head_count * 2; ++i) bytes[i] = head[i];
  // The tail is set against the end and the gap stays zero: in 1::2:3 it has two groups and starts
  // at byte 12.
  std::size_t offset = 16 - tail_count * 2;
  for (std::size_t i = 0; i < tail_count * 2; ++i) bytes[offset + i] = tail[i];
  return bytes;
}

std::optional<std::uint16_t> read_port(Cursor& c) {
  if (!c.take(':')) return std::nullopt;
  auto port = read_decimal(c, 65535);
  if (!port) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

void append_hex(std::string& out, unsigned value) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  // Four digits are enough, as the groups passed in have 16 bits. They are stored lowest first and
  // read backwards; the do loop gives zero its one digit.
  char buf[4];
  int n = 0;
  do {
    buf[n++] = DIGITS[value & 0xf];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out.push_back(buf[--n]);
}

void append_ipv4(std::string& out, const std::uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    out += std::to_string(b[i]);
  }
}

std::string ipv6_text(const ip::address_v6::bytes_type& b) {
  std::string out;
  // Ten zero bytes followed by ff ff mark an IPv4-mapped address, printed with its last four bytes
  // dotted, as in ::ffff:1.2.3.4.
  bool mapped = true;
  for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  mapped = mapped && b[10] == 0xff && b[11] == 0xff;
  if (mapped) {
    out = "::ffff:";
    append_ipv4(out, &b[12]);
    return out;
  }
  std::array<unsigned, 8> groups{};
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned{b[i * 2]} << 8) | b[i * 2 + 1];
  // The longest run of two or more zero groups is shortened, the first one on a tie.
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // A single zero group is written as 0, not shortened.
  if (best_len < 2) best_start = -1;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // Steps to the last group of the run, and the loop's own increment leaves it. With
      // 2001:db8:0:0:1:0:0:1 the first run wins, i goes from 2 to 4 and the text is
      // 2001:db8::1:0:0:1.
      i += best_len - 1;
      continue;
    }
    // Right after the run, "::" has already supplied the separator.
    if (i > 0 && i != best_start + best_len) out.push_back(':');
    append_hex(out, groups[i]);
  }
  return out;
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  Cursor c{text};
  if (c.take('[')) {
    auto bytes = read_ipv6(c);
    if (!bytes) return std::nullopt;
    std::uint64_t zone = 0;
    // The zone is a decimal index that fits 32 bits; an interface name such as eth0 is refused.
    if (c.take('%')) {
      auto z = read_decimal(c, 4294967295u);
      if (!z) return std::nullopt;
      zone = *z;
    }
    if (!c.take(']')) return std::nullopt;
    auto port = read_port(c);
    if (!port || !c.at_end()) return std::nullopt;
    return SocketAddress(ip::address_v6(*bytes, static_cast<ip::scope_id_type>(zone)), *port);
  }
  auto bytes = read_ipv4(c);
  if (!bytes) return std::nullopt;
  auto port = read_port(c);
  if (!port || !c.at_end()) return std::nullopt;
  return SocketAddress(ip::address_v4(*bytes), *port);
}

SocketAddress socket_address_from_text(std::string_view text) {
  auto address = parse_socket_address(text);
  if (!address) throw Error("invalid socket address syntax");
  return *address;
}

std::string socket_address_to_string(const SocketAddress& address) {
  std::string out;
  auto a = address.address();
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    append_ipv4(out, b.data());
  } else {
    auto v6 = a.to_v6();
    out.push_back('[');
    out += ipv6_text(v6.to_bytes());
    if (v6.scope_id() != 0) {
      out.push_back('%');
      out += std::to_string(v6.scope_id());
    }
    out.push_back(']');
  }
  out.push_back(':');
  out += std::to_string(address.port());
  return out;
}

}  // namespace brisvan::records

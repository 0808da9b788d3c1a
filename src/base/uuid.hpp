#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace brisvan {

// A 128-bit identifier; the default value is the nil UUID (all bits zero).
class Uuid {
 public:
  using Octets = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;
  constexpr explicit Uuid(const Octets& bytes) : bytes_(bytes) {}

  // A random (version 4, RFC 4122 variant) UUID from the system random source.
  static Uuid generate_v4();

  const Octets& bytes() const noexcept { return bytes_; }
  bool is_nil() const noexcept;
  // 36 characters: lower-case hexadecimal in groups of 8-4-4-4-12 joined by "-".
  std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend std::strong_ordering operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Octets bytes_{};
};

// Why a text is not a UUID. The message is the bare reason; readers that report
// it put their own words in front.
class UuidParseError : public Error {
 public:
  explicit UuidParseError(std::string reason) : Error(std::move(reason), nullptr) {}
};

// Accepts, with hexadecimal digits in either case: 32 digits; the hyphenated
// 8-4-4-4-12 form (36 characters); that form in braces (38); that form after
// "urn:uuid:" in any letter case (45).
//
// Anything else throws UuidParseError with one reason, chosen so:
// - The total length, counted in characters (code points), picks the form first.
//   At 32 the text is the plain form and any non-hex character, "-" included, is
//   reported: "invalid character: found `<c>` at <i>".
// - At 36, at 38 in braces and at 45 after the prefix, the 36 characters inside
//   are checked as groups separated by "-": the count ("invalid group count:
//   expected 5, found <n>"), then each group's length in order ("invalid group
//   length in group <g>: expected <l>, found <n>"), then the characters.
// - At any other length, braces or the prefix are taken off when present; what
//   remains is checked as groups in the same order when it holds a "-", else the
//   reason is "invalid length: found <n>" with the whole text's length.
// Indices <i> are 1-based and count characters of the whole input (a prefix or
// brace included); groups <g> are numbered from 1. Bytes that are not UTF-8
// count as one character each and are shown as U+FFFD.
Uuid parse_uuid(std::string_view text);

}  // namespace brisvan

template <>
struct std::hash<brisvan::Uuid> {
  std::size_t operator()(const brisvan::Uuid& id) const noexcept {
    // The bits of a v4 UUID are random already; fold them into one word.
    std::uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) {
      a = (a << 8) | id.bytes()[i];
      b = (b << 8) | id.bytes()[8 + i];
    }
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

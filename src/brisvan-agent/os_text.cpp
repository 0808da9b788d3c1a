/*
 * Converts between the system's string form and UTF-8, strictly (none for bad input) or with
 * replacements. The narrow and wide overloads let callers pass an OsString unchanged on either
 * system.
 */
#include "brisvan-agent/os_text.hpp"

#include <cstdint>

#include "base/utf8.hpp"
#include "json/error.hpp"

namespace brisvan::agent {
namespace {

constexpr std::uint32_t REPLACEMENT = 0xFFFD;

// UTF-16 to UTF-8; a lone surrogate is replaced, or ends the conversion when
// strict. Units above U+FFFF cannot come from Windows and count as invalid.
std::optional<std::string> from_utf16(std::wstring_view units, bool strict) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto unit = static_cast<std::uint32_t>(units[i]);
    std::uint32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
      auto next = static_cast<std::uint32_t>(units[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    // unit == cp means that no pair was joined, so a value above 0xFFFF came from one oversized
    // unit.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || (cp > 0xFFFF && unit == cp)) {
      if (strict) return std::nullopt;
      cp = REPLACEMENT;
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace

std::optional<std::string> utf8_of(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<std::string> utf8_of(std::wstring_view utf16) { return from_utf16(utf16, true); }

std::string lossy_utf8_of(std::string_view bytes) { return json::lossy_utf8(bytes); }

// The dereference relies on from_utf16 returning none only when strict.
std::string lossy_utf8_of(std::wstring_view utf16) { return *from_utf16(utf16, false); }

OsString os_string_from_utf8(std::string_view text) {
  // The char8_t view makes path read the bytes as UTF-8; plain char would mean the system's narrow
  // encoding on Windows.
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()))
      .native();
}

}  // namespace brisvan::agent

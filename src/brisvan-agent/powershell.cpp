/*
 * Quotes paths for use in PowerShell source. A single-quoted literal expands neither variables nor
 * backticks, so only quote characters need escaping, and an undoubled one would end the literal
 * early.
 */
#include "brisvan-agent/powershell.hpp"

#include <cstdint>

#include "brisvan-agent/os_text.hpp"

namespace brisvan::agent {
namespace {

// U+2018 to U+201B in UTF-8: E2 80 98 to E2 80 9B.
bool is_typographic_single_quote(std::string_view text, std::size_t i) {
  // Where char is signed, 0x98 would compare as negative without the casts.
  return i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80' &&
         static_cast<std::uint8_t>(text[i + 2]) >= 0x98 && static_cast<std::uint8_t>(text[i + 2]) <= 0x9B;
}

}  // namespace

std::string quote_powershell_literal(const std::filesystem::path& path) {
  const std::string text = path_text(path);
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
    } else if (is_typographic_single_quote(text, i)) {
      out.append(text, i, 3);
      out.append(text, i, 3);
      i += 2;
    } else {
      out += text[i];
    }
  }
  out += '\'';
  return out;
}

}  // namespace brisvan::agent

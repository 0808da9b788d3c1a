#include "brisvan-agent/powershell.hpp"

#include <cstdint>

#include "base/base64.hpp"
#include "base/bytes.hpp"
#include "brisvan-agent/os_text.hpp"

namespace brisvan::agent {
namespace {

void append_unit(Bytes& out, std::uint32_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

// The code point that starts at text[i] in valid UTF-8; i moves past it.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t lead = byte(i);
  int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  std::uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  i += extra + 1;
  return cp;
}

// U+2018 to U+201B in UTF-8: E2 80 98 to E2 80 9B.
bool is_typographic_single_quote(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80' &&
         static_cast<std::uint8_t>(text[i + 2]) >= 0x98 && static_cast<std::uint8_t>(text[i + 2]) <= 0x9B;
}

}  // namespace

std::string encode_powershell_command(std::string_view script) {
  const std::string text = lossy_utf8_of(script);
  Bytes utf16;
  utf16.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = next_code_point(text, i);
    if (cp < 0x10000) {
      append_unit(utf16, cp);
    } else {
      cp -= 0x10000;
      append_unit(utf16, 0xD800 + (cp >> 10));
      append_unit(utf16, 0xDC00 + (cp & 0x3FF));
    }
  }
  return base64_encode(utf16);
}

std::vector<std::string> powershell_arguments(std::string_view script) {
  return {"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand", encode_powershell_command(script)};
}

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

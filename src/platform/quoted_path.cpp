/*
 * Renders a path as a double-quoted, escaped string for messages. Bytes of multi-byte UTF-8
 * characters pass through unchanged.
 */
#include "platform/quoted_path.hpp"

#include <cstdio>

namespace brisvan::platform {

std::string quoted_path(const std::filesystem::path& path) {
#ifdef _WIN32
  auto u8 = path.u8string();
  std::string text(u8.begin(), u8.end());
#else
  const std::string& text = path.native();
#endif
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace brisvan::platform

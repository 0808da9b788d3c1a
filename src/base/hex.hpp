#pragma once

#include <string>

#include "base/bytes.hpp"

namespace brisvan {

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string to_hex(ByteView bytes);

// The value of one hexadecimal digit of either case, or -1 for anything else.
constexpr int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

}  // namespace brisvan

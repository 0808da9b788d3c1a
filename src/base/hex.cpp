/*
 * Writes bytes as hexadecimal text, one table lookup per half byte, so 0xA5 becomes "a5".
 */
#include "base/hex.hpp"

namespace brisvan {

std::string to_hex(ByteView bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = DIGITS[bytes[i] >> 4];
    out[2 * i + 1] = DIGITS[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace brisvan

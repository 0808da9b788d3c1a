/*
 * Draws random file names by mapping random bytes onto 62 characters, rejecting bytes that would
 * skew the choice.
 */
#include "platform/temp_name.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "base/random.hpp"
#include "platform/temp_file.hpp"

namespace brisvan::platform {

namespace {
constexpr std::string_view NAME_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
}

std::string random_temp_name() {
  std::string name = ".tmp";
  // Another pool is drawn if rejected bytes left the name short.
  while (name.size() < 4 + TEMP_NAME_RANDOM_CHARS) {
    std::array<std::uint8_t, 16> pool;
    fill_random(pool);
    for (auto b : pool) {
      // 248 = 4 * 62: dropping the bytes above keeps every character equally likely.
      if (b >= 248 || name.size() == 4 + TEMP_NAME_RANDOM_CHARS) continue;
      // Bytes 61 and 123 both give index 61, the character 9.
      name += NAME_CHARS[b % NAME_CHARS.size()];
    }
  }
  return name;
}

}  // namespace brisvan::platform

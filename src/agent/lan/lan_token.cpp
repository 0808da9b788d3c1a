/*
 * Makes a session token by writing 32 random bytes as two hex characters each.
 */
#include "agent/lan/lan_token.hpp"

#include <array>

#include "base/hex.hpp"
#include "base/random.hpp"

namespace brisvan::lan {

std::string random_lan_token() {
  std::array<std::uint8_t, 32> bytes{};
  fill_random(bytes);
  return to_hex(bytes);
}

}  // namespace brisvan::lan

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace brisvan {

// The 4-byte big-endian length in front of each packet and control frame.
constexpr std::size_t LENGTH_PREFIX_BYTES = 4;
using LengthPrefix = std::array<std::uint8_t, LENGTH_PREFIX_BYTES>;

constexpr LengthPrefix length_prefix(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// The length in the LENGTH_PREFIX_BYTES bytes at four.
constexpr std::uint32_t read_length_prefix(const std::uint8_t* four) {
  return (std::uint32_t{four[0]} << 24) | (std::uint32_t{four[1]} << 16) | (std::uint32_t{four[2]} << 8) |
         std::uint32_t{four[3]};
}

}  // namespace brisvan

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"

namespace brisvan {

// Fills the buffer from the operating system's random source; failure is an OsError.
void fill_random(std::span<std::uint8_t> buffer);
Bytes random_bytes(std::size_t count);

}  // namespace brisvan

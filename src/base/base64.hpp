#pragma once

#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace brisvan {

// Standard alphabet, padded with "=", no line breaks.
std::string base64_encode(ByteView bytes);

// The exact inverse of base64_encode: the length must be a multiple of four,
// padding is required, white space is refused and the unused bits of the last
// character must be zero, so every byte string has one accepted text. Any fault
// throws Error("invalid base64").
Bytes base64_decode(std::string_view text);

}  // namespace brisvan

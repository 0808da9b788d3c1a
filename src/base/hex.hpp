#pragma once

#include <string>

#include "base/bytes.hpp"

namespace brisvan {

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string to_hex(ByteView bytes);

}  // namespace brisvan

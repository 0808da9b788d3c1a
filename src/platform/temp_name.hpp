#pragma once

#include <string>

namespace brisvan::platform {

// A fresh temporary file name: ".tmp" and TEMP_NAME_RANDOM_CHARS ASCII letters or digits.
std::string random_temp_name();

}  // namespace brisvan::platform

#pragma once

#include <string>

namespace brisvan::lan {

// 64 lower-case hexadecimal characters from 32 bytes of the system random source.
std::string random_lan_token();

}  // namespace brisvan::lan

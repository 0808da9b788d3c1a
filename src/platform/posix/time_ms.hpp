#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace brisvan::platform::posix {

// Milliseconds since 1970, rounded down, so a time before 1970 stays negative.
inline std::int64_t to_ms(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace brisvan::platform::posix

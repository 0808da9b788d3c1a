#pragma once

// Helpers shared by the POSIX implementations.
#include <cerrno>
#include <filesystem>

#include "base/error.hpp"

namespace brisvan::platform::posix {

// The path as a C string. An embedded NUL would silently cut the path short, so
// such a path is refused with EINVAL instead.
inline const char* native_path(const std::filesystem::path& path) {
  const auto& text = path.native();
  if (text.find('\0') != std::string::npos) throw_errno(EINVAL);
  return text.c_str();
}

// Runs a system call again while it is interrupted by a signal.
template <class F>
auto retry_eintr(F&& call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace brisvan::platform::posix

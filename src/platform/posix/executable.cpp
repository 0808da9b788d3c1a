/*
 * Finds the running program through the kernel's /proc/self/exe link, so argv[0] and the current
 * folder play no part.
 */
#include "platform/executable.hpp"

#include <system_error>

#include "base/error.hpp"

namespace brisvan::platform {

std::filesystem::path current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw os_error_from_code(ec);
  return path;
}

}  // namespace brisvan::platform

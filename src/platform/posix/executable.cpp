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

std::filesystem::path final_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto result = std::filesystem::canonical(path, ec);
  if (ec) throw os_error_from_code(ec);
  return result;
}

}  // namespace brisvan::platform

#include "platform/environment.hpp"

#include <cstdlib>
#include <string>

namespace brisvan::platform {

std::optional<std::string> get_env(std::string_view name) {
  std::string key(name);
  if (key.empty() || key.find('\0') != std::string::npos || key.find('=') != std::string::npos) {
    return std::nullopt;
  }
  const char* value = std::getenv(key.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace brisvan::platform

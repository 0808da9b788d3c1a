/*
 * Reads environment variables as text, which must be valid UTF-8, or as paths, which keep their
 * bytes.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <string>

#include "base/utf8.hpp"

namespace brisvan::platform {

namespace {

const char* raw_env(std::string_view name) {
  std::string key(name);
  // A NUL would cut the key short, so that HOME, NUL, X would find HOME.
  if (key.empty() || key.find('\0') != std::string::npos || key.find('=') != std::string::npos) {
    return nullptr;
  }
  return std::getenv(key.c_str());
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
  const char* value = raw_env(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> get_env_path(std::string_view name) {
  const char* value = raw_env(name);
  // An empty variable counts as unset here.
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace brisvan::platform

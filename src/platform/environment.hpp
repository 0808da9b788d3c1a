#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brisvan::platform {

// The variable's value as UTF-8, or none when it is not set or not valid Unicode.
std::optional<std::string> get_env(std::string_view name);

// The variable's value as a path, exactly as the system holds it (not checked for
// Unicode), or none when it is not set or empty: an empty folder would make every
// path built on it relative to the current folder.
std::optional<std::filesystem::path> get_env_path(std::string_view name);

}  // namespace brisvan::platform

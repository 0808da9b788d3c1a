#pragma once

#include <filesystem>
#include <string>

namespace brisvan::platform {

// The path between double quotes, with backslashes, quotes and control characters
// escaped, as error texts show it ("... at path \"C:\\\\x\"").
std::string quoted_path(const std::filesystem::path& path);

}  // namespace brisvan::platform

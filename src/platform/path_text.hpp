#pragma once

#include <filesystem>
#include <string>

namespace brisvan::platform {

// The path as UTF-8 text; what is not valid Unicode (stray bytes on POSIX, lone
// surrogates on Windows) becomes U+FFFD. For texts that other programs read back:
// registry values, desktop entries, scripts.
std::string path_to_text_lossy(const std::filesystem::path& path);

}  // namespace brisvan::platform

#pragma once

#include <filesystem>

namespace brisvan::platform {

// The path the file system reports for the open file or folder: absolute, links
// resolved; on Windows the extended-length form ("\\?\C:\..."). Failures are OsError.
std::filesystem::path final_path(const std::filesystem::path& path);

}  // namespace brisvan::platform

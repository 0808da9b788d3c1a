#pragma once

#include <filesystem>

namespace brisvan::platform {

// The path of the running program (GetModuleFileNameW; /proc/self/exe).
std::filesystem::path current_executable();

// The final path of an existing file: absolute, links resolved, as the system
// names it (GetFinalPathNameByHandleW without the \\?\ prefix; canonical on
// POSIX). A missing file is an OsError of kind NotFound.
std::filesystem::path final_path(const std::filesystem::path& path);

}  // namespace brisvan::platform

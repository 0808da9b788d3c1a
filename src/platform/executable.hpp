#pragma once

#include <filesystem>

namespace brisvan::platform {

// The path of the running program (GetModuleFileNameW; /proc/self/exe).
std::filesystem::path current_executable();

}  // namespace brisvan::platform

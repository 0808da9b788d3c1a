#pragma once

#include <filesystem>
#include <vector>

namespace brisvan::platform {

// The process's arguments as the system holds them, the program's own path first:
// main's argv on POSIX; on Windows the UTF-16 command line split by
// CommandLineToArgvW, since argv there is in the ANSI code page.
std::vector<std::filesystem::path::string_type> process_arguments(int argc, char** argv);

}  // namespace brisvan::platform

#pragma once

#include <filesystem>

#include "platform/file.hpp"

namespace brisvan::platform::win32 {

// File::open with extra CreateFileW flags (FILE_FLAG_OPEN_REPARSE_POINT, for one)
// and access rights.
File open_file(const std::filesystem::path& path, const OpenOptions& options, unsigned long flags,
               unsigned long access = 0);

}  // namespace brisvan::platform::win32

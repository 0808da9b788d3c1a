#pragma once

#include <filesystem>

#include "platform/file.hpp"

namespace brisvan::platform::win32 {

// File::open with extra CreateFileW flags (FILE_FLAG_OPEN_REPARSE_POINT, for one).
File open_file(const std::filesystem::path& path, const OpenOptions& options, unsigned long flags);

}  // namespace brisvan::platform::win32

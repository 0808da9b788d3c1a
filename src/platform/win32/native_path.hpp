#pragma once

#include <filesystem>

namespace brisvan::platform::win32 {

// The path as a wide C string. An embedded NUL would silently cut the path short,
// so such a path is refused with an OsError of kind InvalidInput instead.
const wchar_t* native_path(const std::filesystem::path& path);

}  // namespace brisvan::platform::win32

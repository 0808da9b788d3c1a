#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brisvan::agent {

// A process argument or path as the system holds it: bytes on POSIX, UTF-16 on
// Windows.
using OsString = std::filesystem::path::string_type;

// The text as UTF-8, or none when it is not valid Unicode (bad UTF-8, a lone
// surrogate).
std::optional<std::string> utf8_of(std::string_view bytes);
std::optional<std::string> utf8_of(std::wstring_view utf16);

// The text as UTF-8 with every part that is not valid Unicode shown as U+FFFD.
std::string lossy_utf8_of(std::string_view bytes);
std::string lossy_utf8_of(std::wstring_view utf16);

// The same for a path, in the system's own form.
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8_of(path.native()); }

// UTF-8 text in the system's own form.
OsString os_string_from_utf8(std::string_view text);

}  // namespace brisvan::agent

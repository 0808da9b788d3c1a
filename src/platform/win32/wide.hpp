#pragma once

#include <string>
#include <string_view>

namespace brisvan::platform::win32 {

// UTF-8 inside, UTF-16 at the Win32 edge. Both fail with an OsError of kind
// InvalidInput on text that is not valid in its encoding (lone surrogates included).
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

}  // namespace brisvan::platform::win32

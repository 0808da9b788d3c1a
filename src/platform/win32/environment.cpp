#include "platform/environment.hpp"

#include <windows.h>

#include <string>

#include "base/error.hpp"
#include "platform/win32/wide.hpp"

namespace brisvan::platform {

std::optional<std::string> get_env(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos ||
      name.find('=') != std::string_view::npos) {
    return std::nullopt;
  }
  try {
    std::wstring key = win32::to_wide(name);
    std::wstring value(64, L'\0');
    for (;;) {
      SetLastError(ERROR_SUCCESS);
      DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (n == 0) {
        // Zero is also the length of a variable that is set but empty.
        if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
        return std::string();
      }
      if (n < value.size()) {
        value.resize(n);
        return win32::to_utf8(value);
      }
      value.resize(n);  // n counts the terminator when the buffer was too small
    }
  } catch (const OsError&) {
    // A name or value that is not valid Unicode is treated as unset.
    return std::nullopt;
  }
}

}  // namespace brisvan::platform

#include "platform/environment.hpp"

#include <windows.h>

#include <string>

#include "base/error.hpp"
#include "platform/win32/wide.hpp"

namespace brisvan::platform {

namespace {

// The value as the system holds it, lone surrogates included.
std::optional<std::wstring> raw_env(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos ||
      name.find('=') != std::string_view::npos) {
    return std::nullopt;
  }
  std::wstring key;
  try {
    key = win32::to_wide(name);
  } catch (const OsError&) {
    return std::nullopt;  // no variable has a name that is not valid Unicode
  }
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Zero is also the length of a variable that is set but empty.
      if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return std::wstring();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminator when the buffer was too small
  }
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
  auto value = raw_env(name);
  if (!value) return std::nullopt;
  try {
    return win32::to_utf8(*value);
  } catch (const OsError&) {
    // A value that is not valid Unicode is treated as unset.
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> get_env_path(std::string_view name) {
  auto value = raw_env(name);
  if (!value || value->empty()) return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace brisvan::platform

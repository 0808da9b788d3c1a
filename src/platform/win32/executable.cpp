/*
 * Finds the running program's path by retrying with a larger buffer until the name fits.
 */
#include "platform/executable.hpp"

#include <windows.h>

#include <string>

#include "platform/win32/native_path.hpp"
#include "platform/win32/os_error.hpp"

namespace brisvan::platform {

std::filesystem::path current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) win32::throw_last_os_error();
    // A full buffer means the name was cut short.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    // Sizes double from 260 (MAX_PATH) to 33280; if even that is filled, the search ends with an
    // error.
    if (buffer.size() >= 32768) throw win32::os_error(ERROR_INSUFFICIENT_BUFFER);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace brisvan::platform

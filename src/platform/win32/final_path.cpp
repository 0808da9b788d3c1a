#include "platform/final_path.hpp"

#include <windows.h>

#include <string>

#include "platform/win32/native_path.hpp"
#include "platform/win32/os_error.hpp"

namespace brisvan::platform {

std::filesystem::path final_path(const std::filesystem::path& path) {
  // Backup semantics let a folder be opened; no access right is needed for its name.
  HANDLE handle = CreateFileW(win32::native_path(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) win32::throw_last_os_error();
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      auto error = win32::last_os_error();
      CloseHandle(handle);
      throw error;
    }
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(n);  // n counts the terminator when the buffer was too small
  }
  CloseHandle(handle);
  return std::filesystem::path(name);
}

}  // namespace brisvan::platform

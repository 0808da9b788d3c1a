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
    if (buffer.size() >= 32768) throw win32::os_error(ERROR_INSUFFICIENT_BUFFER);
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path final_path(const std::filesystem::path& path) {
  // Folders open only with backup semantics; no access is needed to ask for the name.
  HANDLE h = CreateFileW(win32::native_path(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) win32::throw_last_os_error();
  std::wstring name(MAX_PATH, L'\0');
  DWORD n = 0;
  for (;;) {
    n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      DWORD error = GetLastError();
      CloseHandle(h);
      throw win32::os_error(error);
    }
    if (n < name.size()) break;
    name.resize(n);  // n counts the terminator when the buffer was too small
  }
  CloseHandle(h);
  name.resize(n);
  // \\?\C:\x becomes C:\x and \\?\UNC\server\share becomes \\server\share.
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    name = L"\\\\" + name.substr(8);
  } else if (name.rfind(L"\\\\?\\", 0) == 0 && name.size() >= 6 && name[5] == L':') {
    name = name.substr(4);
  }
  return std::filesystem::path(name);
}

}  // namespace brisvan::platform

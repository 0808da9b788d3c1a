/*
 * Renames through MoveFileExW, either replacing an existing target or refusing it; a failed move
 * is thrown as the last Win32 error.
 */
#include "platform/rename.hpp"

#include <windows.h>

#include "platform/win32/native_path.hpp"
#include "platform/win32/os_error.hpp"

namespace brisvan::platform {

void rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED, a file move to another volume fails instead of becoming a copy.
  if (!MoveFileExW(win32::native_path(from), win32::native_path(to), MOVEFILE_REPLACE_EXISTING)) {
    win32::throw_last_os_error();
  }
}

void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the file system itself refuses an existing target.
  if (!MoveFileExW(win32::native_path(from), win32::native_path(to), 0)) win32::throw_last_os_error();
}

}  // namespace brisvan::platform

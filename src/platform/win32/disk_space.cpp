#include "platform/disk_space.hpp"

#include <windows.h>

#include <vector>

#include "platform/win32/native_path.hpp"
#include "platform/win32/os_error.hpp"

namespace brisvan::platform {

std::uint64_t available_space(const std::filesystem::path& path) {
  // The volume's root (a drive or a mount point folder) answers for the folder;
  // a long buffer keeps mount points deep below a drive within reach.
  std::vector<wchar_t> root(path.native().size() + MAX_PATH + 1);
  if (!GetVolumePathNameW(win32::native_path(path), root.data(), static_cast<DWORD>(root.size()))) {
    win32::throw_last_os_error();
  }
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(root.data(), &available, nullptr, nullptr)) {
    win32::throw_last_os_error();
  }
  return available.QuadPart;
}

}  // namespace brisvan::platform

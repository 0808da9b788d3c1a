#include "platform/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include "base/error.hpp"
#include "platform/posix/native_path.hpp"

namespace brisvan::platform {

std::uint64_t available_space(const std::filesystem::path& path) {
  const char* name = posix::native_path(path);
  struct statvfs vfs;
  if (posix::retry_eintr([&] { return ::statvfs(name, &vfs); }) != 0) throw_errno(errno);
  // f_bavail leaves out the blocks reserved for root, as the user sees it.
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

}  // namespace brisvan::platform

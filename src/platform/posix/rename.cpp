#include "platform/rename.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/error.hpp"
#include "platform/posix/native_path.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace brisvan::platform {

void rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  const char* a = posix::native_path(from);
  const char* b = posix::native_path(to);
  if (::rename(a, b) != 0) throw_errno(errno);
}

void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  const char* a = posix::native_path(from);
  const char* b = posix::native_path(to);
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) throw_errno(errno);
#endif
  // The file system or kernel lacks the flag. link() fails when the target
  // exists, which keeps the check and the move one step; a plain rename would
  // replace the target.
  if (::link(a, b) != 0) throw_errno(errno);
  if (::unlink(a) != 0) {
    int err = errno;
    ::unlink(b);  // leave things as they were rather than with two names
    throw_errno(err);
  }
}

}  // namespace brisvan::platform

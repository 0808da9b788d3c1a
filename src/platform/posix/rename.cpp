#include "platform/rename.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/error.hpp"
#include "platform/posix/internal.hpp"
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
  // EINVAL and ENOSYS: the file system or the kernel lacks the flag.
  if (errno != EINVAL && errno != ENOSYS) throw_errno(errno);
#endif
  posix::rename_no_replace_by_link(a, b);
}

namespace posix {

void rename_no_replace_by_link(const char* from, const char* to) {
  // link() fails when the target exists, which keeps the check and the move one
  // step; a plain rename would replace the target.
  if (::link(from, to) != 0) throw_errno(errno);
  if (::unlink(from) != 0) {
    int err = errno;
    ::unlink(to);  // leave things as they were rather than with two names
    throw_errno(err);
  }
}

}  // namespace posix

}  // namespace brisvan::platform

/*
 * Looks a path up with lstat or stat and leaves the conversion to metadata_of, so both report
 * kind, size and time alike.
 */
#include "platform/metadata.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/error.hpp"
#include "platform/posix/native_path.hpp"
#include "platform/posix/stat_kind.hpp"
#include "platform/posix/time_ms.hpp"

namespace brisvan::platform {

Metadata symlink_metadata(const std::filesystem::path& path) {
  const char* name = posix::native_path(path);
  struct stat st;
  if (::lstat(name, &st) != 0) {
    // A default Metadata is of kind Missing. A path that leads through a plain file gives ENOTDIR
    // and throws.
    if (errno == ENOENT) return {};
    throw_errno(errno);
  }
  return posix::metadata_of(st);
}

Metadata metadata(const std::filesystem::path& path) {
  const char* name = posix::native_path(path);
  struct stat st;
  if (::stat(name, &st) != 0) {
    if (errno == ENOENT) return {};
    throw_errno(errno);
  }
  return posix::metadata_of(st);
}

}  // namespace brisvan::platform

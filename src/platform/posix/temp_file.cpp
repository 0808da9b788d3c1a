/*
 * Creates a new, exclusively owned temporary file by trying names until one is free. The public
 * function passes the random name source and the attempt limit to create_temp_file_from, which
 * takes both as parameters and does the work.
 */
#include "platform/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <cerrno>
#include <string>

#include "base/error.hpp"
#include "platform/posix/internal.hpp"
#include "platform/posix/native_path.hpp"
#include "platform/quoted_path.hpp"
#include "platform/temp_name.hpp"

namespace brisvan::platform {

namespace posix {

TempFile create_temp_file_from(const std::filesystem::path& folder, const std::function<std::string()>& next_name,
                               std::size_t attempts) {
  native_path(folder);
  for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
    std::filesystem::path path = folder / next_name();
    const char* name = native_path(path);
    // 0600: these files carry credentials and notes before they are renamed into place.
    int fd = retry_eintr([&] { return ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
    if (fd >= 0) {
      TempFile out;
      out.file = File::adopt(fd);
      out.path = std::move(path);
      return out;
    }
    // Saved at once, since later calls may overwrite errno.
    int err = errno;
    // O_EXCL makes an existing name fail with EEXIST, so a clash only costs one attempt; other
    // errors end the search.
    if (err == EEXIST) continue;
    OsError os = os_error_from_errno(err);
    throw OsError::with_message(os.code(), os.kind(), os.message() + " at path " + quoted_path(path));
  }
  // Reached when each attempt clashed, or when attempts is 0.
  throw OsError::with_message(EEXIST, OsErrorKind::AlreadyExists,
                              "too many temporary files exist at path " + quoted_path(folder));
}

}  // namespace posix

TempFile create_temp_file(const std::filesystem::path& folder) {
  return posix::create_temp_file_from(folder, random_temp_name, TEMP_NAME_ATTEMPTS);
}

}  // namespace brisvan::platform

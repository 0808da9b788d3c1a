/*
 * Creates a new file under a random name in the given folder and returns it open, together with
 * its path.
 */
#include "platform/temp_file.hpp"

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/quoted_path.hpp"
#include "platform/temp_name.hpp"
#include "platform/win32/native_path.hpp"

namespace brisvan::platform {

TempFile create_temp_file(const std::filesystem::path& folder) {
  win32::native_path(folder);
  for (std::size_t attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
    std::filesystem::path path = folder / random_temp_name();
    try {
      // CREATE_NEW: a name that someone else took in the meantime is never opened.
      File file = File::open(path, {.read = true, .write = true, .create_new = true});
      // The path is moved out only after the open has succeeded, so the handler below can still
      // name it.
      return TempFile{std::move(file), std::move(path)};
    } catch (const OsError& e) {
      // Only a taken name leads to another draw; other errors leave at once.
      if (e.kind() == OsErrorKind::AlreadyExists) continue;
      throw OsError::with_message(e.code(), e.kind(), e.message() + " at path " + quoted_path(path));
    }
  }
  // Reached when every attempt met a taken name.
  throw OsError::with_message(ERROR_FILE_EXISTS, OsErrorKind::AlreadyExists,
                              "too many temporary files exist at path " + quoted_path(folder));
}

}  // namespace brisvan::platform

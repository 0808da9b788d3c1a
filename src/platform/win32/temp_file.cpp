#include "platform/temp_file.hpp"

#include <windows.h>

#include <array>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/random.hpp"
#include "platform/quoted_path.hpp"
#include "platform/win32/native_path.hpp"

namespace brisvan::platform {

namespace {

constexpr std::wstring_view NAME_CHARS = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::wstring random_name() {
  std::wstring name = L".tmp";
  while (name.size() < 4 + TEMP_NAME_RANDOM_CHARS) {
    std::array<std::uint8_t, 16> pool;
    fill_random(pool);
    for (auto b : pool) {
      // 248 = 4 * 62: dropping the bytes above keeps every character equally likely.
      if (b >= 248 || name.size() == 4 + TEMP_NAME_RANDOM_CHARS) continue;
      name += NAME_CHARS[b % NAME_CHARS.size()];
    }
  }
  return name;
}

}  // namespace

TempFile create_temp_file(const std::filesystem::path& folder) {
  win32::native_path(folder);
  for (std::size_t attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
    std::filesystem::path path = folder / random_name();
    try {
      // CREATE_NEW: a name that someone else took in the meantime is never opened.
      File file = File::open(path, {.read = true, .write = true, .create_new = true});
      return TempFile{std::move(file), std::move(path)};
    } catch (const OsError& e) {
      if (e.kind() == OsErrorKind::AlreadyExists) continue;
      throw OsError::with_message(e.code(), e.kind(), e.message() + " at path " + quoted_path(path));
    }
  }
  throw OsError::with_message(ERROR_FILE_EXISTS, OsErrorKind::AlreadyExists,
                              "too many temporary files exist at path " + quoted_path(folder));
}

}  // namespace brisvan::platform

/*
 * Checks a path and lends out its own buffer, so the pointer is good only while the path lives
 * unchanged.
 */
#include "platform/win32/native_path.hpp"

#include <windows.h>

#include "base/error.hpp"
#include "platform/win32/os_error.hpp"

namespace brisvan::platform::win32 {

const wchar_t* native_path(const std::filesystem::path& path) {
  const auto& text = path.native();
  if (text.find(L'\0') != std::wstring::npos) {
    // os_error() would file this code under Other, so the error is rebuilt with the same code and
    // message but as InvalidInput.
    OsError e = os_error(ERROR_INVALID_NAME);
    throw OsError::with_message(e.code(), OsErrorKind::InvalidInput, e.message());
  }
  return text.c_str();
}

}  // namespace brisvan::platform::win32

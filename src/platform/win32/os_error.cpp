/*
 * Turns Win32 error codes into OsError values with a portable kind and the system's message as
 * UTF-8. The last-error variants read GetLastError(), so they have to run before another system
 * call replaces it.
 */
#include "platform/win32/os_error.hpp"

#include <windows.h>

#include <string>

#include "platform/win32/wide.hpp"

namespace brisvan::platform::win32 {

namespace {

OsErrorKind kind_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return OsErrorKind::NotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return OsErrorKind::AlreadyExists;
    case ERROR_LOCK_VIOLATION:
      return OsErrorKind::LockHeld;
    case ERROR_ACCESS_DENIED:
      return OsErrorKind::PermissionDenied;
    case ERROR_INVALID_PARAMETER:
      return OsErrorKind::InvalidInput;
    default:
      return OsErrorKind::Other;
  }
}

std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer, hence the cast address and
  // the LocalFree below. IGNORE_INSERTS is needed because texts with placeholders such as %1 get
  // no arguments here.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || !buffer) return "Unknown error";
  std::wstring text(buffer, length);
  LocalFree(buffer);
  // System texts end in a line break (and sometimes a full stop and a space).
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  try {
    return to_utf8(text);
  } catch (...) {
    // A text that cannot be converted must not replace the error being reported with another one.
    return "Unknown error";
  }
}

}  // namespace

OsError os_error(unsigned long code) {
  return OsError(static_cast<int>(code), kind_of(code), system_text(code));
}

OsError last_os_error() { return os_error(GetLastError()); }

void throw_last_os_error() { throw last_os_error(); }

}  // namespace brisvan::platform::win32

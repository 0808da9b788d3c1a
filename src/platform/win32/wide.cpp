/*
 * Converts between UTF-8 and UTF-16 in two passes: the first call measures the output, the second
 * fills a string of that length.
 */
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <climits>

#include "base/error.hpp"

namespace brisvan::platform::win32 {

namespace {

[[noreturn]] void invalid(const char* what) {
  throw OsError(ERROR_NO_UNICODE_TRANSLATION, OsErrorKind::InvalidInput, what);
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  // The Win32 call rejects a length of 0, so empty text would otherwise be reported as invalid.
  if (utf8.empty()) return {};
  if (utf8.size() > INT_MAX) invalid("Text is too long");
  int in_length = static_cast<int>(utf8.size());
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in_length, nullptr, 0);
  if (length <= 0) invalid("Text is not valid UTF-8");
  // With an explicit input length no terminator is counted, so length is exactly the string's
  // size.
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in_length, out.data(), length);
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // One UTF-16 unit becomes at most 3 UTF-8 bytes, so this limit keeps the output length within
  // int.
  if (utf16.size() > INT_MAX / 3) invalid("Text is too long");
  int in_length = static_cast<int>(utf16.size());
  int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in_length, nullptr,
                                   0, nullptr, nullptr);
  if (length <= 0) invalid("Text is not valid UTF-16");
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in_length, out.data(), length,
                      nullptr, nullptr);
  return out;
}

}  // namespace brisvan::platform::win32

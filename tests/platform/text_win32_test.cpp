/*
 * Checks the conversion between UTF-8 and UTF-16 and the building of errors from Win32 codes. Good
 * texts must survive the way there and back, while malformed ones must throw instead of being
 * replaced or shortened. The error cases take the message apart from its end, where the code
 * stands.
 */
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/error.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/wide.hpp"

namespace brisvan::platform::win32 {
namespace {

TEST(WideText, RoundTripsEveryPlane) {
  // The last text is given its length, or it would end at the NUL.
  const std::string texts[] = {"", "plain", "\u00e9\u00df\u4e2d", "\U0001F600 \U0010FFFF", std::string("a\0b", 3)};
  for (const auto& t : texts) {
    std::wstring wide = to_wide(t);
    EXPECT_EQ(to_utf8(wide), t);
  }
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00.
  EXPECT_EQ(to_wide("\U0001F600"), std::wstring(L"\xD83D\xDE00"));
}

TEST(WideText, MalformedInputIsInvalidInput) {
  const std::string bad_utf8[] = {
      "\xff", "\x80", "abc\xc3", "\xc0\xaf",  // stray, continuation, cut short, overlong
      "\xed\xa0\x80",                          // an encoded surrogate
      "\xf4\x90\x80\x80",                      // above U+10FFFF
  };
  for (const auto& t : bad_utf8) {
    try {
      to_wide(t);
      ADD_FAILURE() << "accepted " << testing::PrintToString(t);
    } catch (const OsError& e) {
      EXPECT_EQ(e.kind(), OsErrorKind::InvalidInput);
    }
  }
  // A high surrogate alone, a low one without its partner, and a pair in the wrong order.
  for (std::wstring t : {std::wstring(L"\xD800"), std::wstring(L"a\xDC00"), std::wstring(L"\xDE00\xD83D")}) {
    EXPECT_THROW(to_utf8(t), OsError);
  }
}

TEST(Win32Errors, SystemTextCodeAndKind) {
  struct Case {
    DWORD code;
    OsErrorKind kind;
  };
  // The last two codes have no kind of their own and come out as Other.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, OsErrorKind::NotFound},
      {ERROR_PATH_NOT_FOUND, OsErrorKind::NotFound},
      {ERROR_FILE_EXISTS, OsErrorKind::AlreadyExists},
      {ERROR_ALREADY_EXISTS, OsErrorKind::AlreadyExists},
      {ERROR_LOCK_VIOLATION, OsErrorKind::LockHeld},
      {ERROR_ACCESS_DENIED, OsErrorKind::PermissionDenied},
      {ERROR_INVALID_PARAMETER, OsErrorKind::InvalidInput},
      {ERROR_SHARING_VIOLATION, OsErrorKind::Other},
      {ERROR_DISK_FULL, OsErrorKind::Other},
  };
  for (const auto& c : cases) {
    OsError e = os_error(c.code);
    std::string text = e.what();
    std::string suffix = " (os error " + std::to_string(c.code) + ")";
    EXPECT_EQ(e.code(), static_cast<int>(c.code));
    EXPECT_EQ(e.kind(), c.kind) << c.code;
    // There must be some text before the suffix; the substr and back calls below rely on it.
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    // The system text comes first and has no line break left at its end.
    std::string system = text.substr(0, text.size() - suffix.size());
    // Windows ends its message texts with a line break, which has to be trimmed before the code is
    // added.
    EXPECT_EQ(system.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(system.back(), ' ') << text;
  }
  // last_os_error takes the code from the thread's last error, so it is set just before the call.
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(last_os_error().kind(), OsErrorKind::NotFound);
}

}  // namespace
}  // namespace brisvan::platform::win32
#endif

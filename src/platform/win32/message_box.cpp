/*
 * Shows modal message boxes from UTF-8 text. Both public functions go through box(), which blocks
 * until the user answers and turns text conversion and system failures alike into one chained
 * Error.
 */
#include "platform/message_box.hpp"

#include <windows.h>

#include <string>

#include "base/error.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/wide.hpp"

namespace brisvan::platform {

namespace {

int box(std::string_view caption, std::string_view text, UINT type) {
  int answer = 0;
  try {
    std::wstring wide_caption = win32::to_wide(caption);
    std::wstring wide_text = win32::to_wide(text);
    answer = MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(), type);
    // MessageBoxW returns 0 only when it failed; every button has a nonzero value.
    if (answer == 0) win32::throw_last_os_error();
  } catch (const std::exception&) {
    throw Error::chained("Could not show a message box");
  }
  return answer;
}

}  // namespace

void show_message_box(std::string_view caption, std::string_view text, MessageLevel level) {
  box(caption, text, MB_OK | (level == MessageLevel::Info ? MB_ICONINFORMATION : MB_ICONERROR));
}

bool ask_yes_no(std::string_view caption, std::string_view text) {
  return box(caption, text, MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

}  // namespace brisvan::platform

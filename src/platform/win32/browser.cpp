#include "platform/browser.hpp"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/win32/com.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/wide.hpp"

namespace brisvan::platform {

void open_in_browser(std::string_view url) {
  std::wstring target = win32::to_wide(url);
  win32::ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialogs of the shell's own: the caller reports the failure.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) win32::throw_last_os_error();
}

}  // namespace brisvan::platform

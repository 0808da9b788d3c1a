/*
 * Writes per-user registry entries that make a program the handler of a URL scheme or start it at
 * logon. Keys are created when absent and values overwritten, so registering again updates the
 * entry. Nothing is rolled back if a later step throws.
 */
#include "platform/registration.hpp"

#include <windows.h>

#include <string>

#include "platform/path_text.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/wide.hpp"

namespace brisvan::platform {

namespace {

// Holds an open registry key and closes it on destruction. Missing parent keys are created on the
// way, and a failed constructor throws, so an existing object has a usable key.
class Key {
 public:
  Key(HKEY parent, const std::wstring& path) {
    LSTATUS status = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    if (status != ERROR_SUCCESS) throw win32::os_error(static_cast<unsigned long>(status));
  }
  ~Key() { RegCloseKey(key_); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

  void set_string(const std::wstring& name, const std::wstring& data) {
    // The registry counts bytes, not characters: "ab" takes (2 + 1) * 2 = 6.
    auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));  // with the terminator
    LSTATUS status = RegSetValueExW(key_, name.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) throw win32::os_error(static_cast<unsigned long>(status));
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

void register_url_handler(std::string_view scheme, std::string_view description,
                          const std::filesystem::path& program) {
  // The shell puts the URL in place of %1; the quotes keep it together as one argument.
  std::wstring handler = win32::to_wide(windows_command_line(Command{program, {}}) + " \"%1\"");
  Key classes(HKEY_CURRENT_USER, L"Software\\Classes\\" + win32::to_wide(scheme));
  classes.set_string(L"", win32::to_wide(description));
  // The shell recognises a URL scheme by the presence of this value.
  classes.set_string(L"URL Protocol", L"");
  Key command(classes.get(), L"shell\\open\\command");
  command.set_string(L"", handler);
}

void register_logon_start(std::string_view name, const Command& command) {
  std::wstring line = win32::to_wide(windows_command_line(command));
  Key run(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  run.set_string(win32::to_wide(name), line);
}

}  // namespace brisvan::platform

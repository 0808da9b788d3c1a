/*
 * Starts other programs, either leaving them to run on their own or running them without a console
 * window until they end. Both ways build the command line and call CreateProcessW through
 * create(); they differ in the handles the child inherits and in who waits. Failures to start or
 * wait are thrown.
 */
#include "platform/process.hpp"

#include <windows.h>

#include "platform/win32/native_path.hpp"
#include "platform/win32/os_error.hpp"
#include "platform/win32/wide.hpp"

namespace brisvan::platform {

namespace {

// Owns one handle and closes it at the end of its scope. Copying is barred because two owners
// would close the same handle twice; null and INVALID_HANDLE_VALUE both count as nothing to close.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

Handle open_null(DWORD access) {
  // The TRUE marks the handle as inheritable, without which the child could not use it as a
  // standard stream.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) win32::throw_last_os_error();
  return Handle(h);
}

PROCESS_INFORMATION create(const Command& command, BOOL inherit, DWORD flags, STARTUPINFOW& startup) {
  // Kept in a local string because CreateProcessW may write into the command line it is given.
  std::wstring line = win32::to_wide(windows_command_line(command));
  PROCESS_INFORMATION process{};
  // The program is named apart from the command line, so nothing is searched for.
  if (!CreateProcessW(win32::native_path(command.program), line.data(), nullptr, nullptr, inherit,
                      flags, nullptr, nullptr, &startup, &process)) {
    win32::throw_last_os_error();
  }
  return process;
}

}  // namespace

void start_detached(const Command& command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = create(command, FALSE, 0, startup);
  // Closing these handles does not end the child; it only gives up the means to wait for it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// Blocks without a time limit and returns the child's exit code; a nonzero code is a result, not
// an error.
std::uint32_t run_hidden(const Command& command) {
  Handle in = open_null(GENERIC_READ);
  Handle out = open_null(GENERIC_WRITE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.get();
  startup.hStdOutput = out.get();
  startup.hStdError = out.get();
  // Inheritance has to be on here for the NUL handles to reach the child.
  PROCESS_INFORMATION info = create(command, TRUE, CREATE_NO_WINDOW, startup);
  Handle thread(info.hThread);
  Handle process(info.hProcess);
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) win32::throw_last_os_error();
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) win32::throw_last_os_error();
  return code;
}

}  // namespace brisvan::platform

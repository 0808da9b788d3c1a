/*
 * Splits the process's own UTF-16 command line into arguments, ignoring the parameters passed in.
 */
#include "platform/arguments.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/os_error.hpp"

namespace brisvan::platform {

std::vector<std::filesystem::path::string_type> process_arguments(int, char**) {
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!split) win32::throw_last_os_error();
  std::vector<std::filesystem::path::string_type> args;
  try {
    args.assign(split, split + count);
  } catch (...) {
    // The array is one block owned by this function, so it is freed on the throwing path too.
    LocalFree(split);
    throw;
  }
  LocalFree(split);
  return args;
}

}  // namespace brisvan::platform

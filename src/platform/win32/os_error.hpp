#pragma once

#include "base/error.hpp"

namespace brisvan::platform::win32 {

// The OsError for a Win32 error code: "<system text> (os error N)" with its kind.
OsError os_error(unsigned long code);
// The OsError for GetLastError().
OsError last_os_error();
[[noreturn]] void throw_last_os_error();

}  // namespace brisvan::platform::win32

#pragma once

#include <string_view>

namespace brisvan::platform {

// Opens the URL in the user's default browser (ShellExecuteExW; xdg-open, waited
// for, on POSIX). A launcher that cannot be started or reports a failure is an error.
void open_in_browser(std::string_view url);

}  // namespace brisvan::platform

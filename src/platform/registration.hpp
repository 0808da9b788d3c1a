#pragma once

#include <filesystem>
#include <string_view>

#include "platform/process.hpp"

namespace brisvan::platform {

// Makes program the current user's handler of scheme:// URLs, run with the URL as
// its one argument. Windows: HKCU\Software\Classes\<scheme> with its default value
// description, "URL Protocol" empty and shell\open\command "<program>" "%1".
// POSIX: $XDG_DATA_HOME/applications/<scheme>.desktop (Exec="<program>" %u) as the
// x-scheme-handler/<scheme> default in $XDG_CONFIG_HOME/mimeapps.list. Keys and
// files are created or overwritten; a failure is the system's error, and what was
// written before it stays.
void register_url_handler(std::string_view scheme, std::string_view description,
                          const std::filesystem::path& program);

// Starts command at the current user's logon: the value name of
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, holding the command's Windows
// command line; POSIX: $XDG_CONFIG_HOME/autostart/<name>.desktop with the same
// command as Exec.
void register_logon_start(std::string_view name, const Command& command);

}  // namespace brisvan::platform

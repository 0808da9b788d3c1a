#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace brisvan::platform {

// The form -EncodedCommand takes: the script as UTF-16LE, then standard Base64.
std::string encode_powershell_command(std::string_view script);

// SystemRoot joined with System32\WindowsPowerShell\v1.0\powershell.exe;
// "Windows directory is unavailable" when SystemRoot is unset or empty.
std::filesystem::path powershell_path();

// Runs the script with -NoLogo -NoProfile -NonInteractive -EncodedCommand, hidden,
// output to the null device, and waits for it. Returns its exit code; start and
// wait failures are the system's errors.
std::uint32_t run_powershell(std::string_view script);

}  // namespace brisvan::platform

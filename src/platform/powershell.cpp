/*
 * Runs a script through the PowerShell found under SystemRoot. Encoding it as Base64 keeps its
 * quotes, spaces and line breaks away from command line quoting.
 */
#include "platform/powershell.hpp"

#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace brisvan::platform {

std::string encode_powershell_command(std::string_view script) {
  std::u16string units = utf8_to_utf16(script);
  Bytes bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    // Low byte first: "A" (U+0041) becomes 41 00. A character outside the basic plane arrives as
    // two units and takes four bytes.
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return base64_encode(bytes);
}

std::filesystem::path powershell_path() {
  auto root = get_env_path("SystemRoot");
  if (!root) throw Error("Windows directory is unavailable");
  return *root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

std::uint32_t run_powershell(std::string_view script) {
  Command command{powershell_path(),
                  {"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                   encode_powershell_command(script)}};
  return run_hidden(command);
}

}  // namespace brisvan::platform

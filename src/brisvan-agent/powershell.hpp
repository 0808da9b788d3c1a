#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvan::agent {

// Runs one PowerShell script hidden, without a profile, and waits for it to end.
// Returns PowerShell's exit code; throws when PowerShell cannot be started or
// waited for. The system's one is given by the entry, tests give their own.
using RunPowerShell = std::function<std::uint32_t(const std::string& script)>;

// The path as a single-quoted PowerShell literal: every character that PowerShell
// takes for a single quote (' and U+2018 to U+201B) doubled, parts that are not
// valid Unicode as U+FFFD.
std::string quote_powershell_literal(const std::filesystem::path& path);

}  // namespace brisvan::agent

#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "brisvan-agent/powershell.hpp"

namespace brisvan::agent {

// The script block that reads, checks, creates and repairs the two inbound rules
// "Brisvan-Local-<id>-UDP" and "-TCP" of the group "Brisvan" for one program, <id>
// being the first 16 upper-case hex digits of the SHA-256 of its full path,
// upper-cased, in UTF-8. Parameters -Program (the path) and -Check (only check: exit
// 1 when a rule is missing or different). Ends with " -Program ", so the call's
// arguments follow it.
extern const std::string_view LOCAL_NETWORK_SCRIPT;

// The argument that starts the program in the local-network mode.
inline constexpr std::string_view LOCAL_NETWORK_ARGUMENT = "enable-local-network";

// LOCAL_NETWORK_SCRIPT called for program, with -Check when check is true.
std::string local_network_command(const std::filesystem::path& program, bool check);

// Runs local_network_command; returns the script's exit code, 0 when both rules are
// in place (checked) or have been put in place (applied).
std::uint32_t run_local_network_rules(const std::filesystem::path& program, bool check,
                                      const RunPowerShell& run_powershell);

// The script that starts target elevated, through the system's elevation prompt, in
// the local-network mode and exits with its exit status.
std::string elevation_script(const std::filesystem::path& target);

}  // namespace brisvan::agent

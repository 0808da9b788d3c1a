#pragma once

#include <filesystem>
#include <functional>

#include "brisvan-agent/powershell.hpp"

namespace brisvan::agent {

// The full path of the running program; throws when it cannot be found.
using ProgramPath = std::function<std::filesystem::path()>;

// Applies the local-network rules for the running program, then checks them. Throws
// "The local network rules are not active" when either script exits non-zero (the
// check is not run after a failed apply), and whatever finding the program or
// running PowerShell throws.
void enable_local_network(const ProgramPath& program_path, const RunPowerShell& run_powershell);

// The local-network mode: enable_local_network with every error dropped, nothing
// written anywhere. Returns the exit status, 0 when the rules are in place, else 1.
int run_local_network_mode(const ProgramPath& program_path, const RunPowerShell& run_powershell) noexcept;

}  // namespace brisvan::agent

#include "brisvan-agent/local_network_mode.hpp"

#include "base/error.hpp"
#include "brisvan-agent/firewall_rules.hpp"

namespace brisvan::agent {

void enable_local_network(const ProgramPath& program_path, const RunPowerShell& run_powershell) {
  const std::filesystem::path program = program_path();
  for (bool check : {false, true}) {
    if (run_local_network_rules(program, check, run_powershell) != 0) {
      throw Error("The local network rules are not active");
    }
  }
}

int run_local_network_mode(const ProgramPath& program_path, const RunPowerShell& run_powershell) noexcept {
  try {
    enable_local_network(program_path, run_powershell);
    return 0;
  } catch (...) {
    // This mode is started elevated by install, which reads only the exit status.
    return 1;
  }
}

}  // namespace brisvan::agent

/*
 * Builds the PowerShell text that checks, writes and elevates the firewall rules, and passes it to
 * the runner its caller supplies. The script takes UDP, then TCP: a rule in force that matches
 * every setting is skipped, otherwise -Check exits with 1 at once, while a plain run updates the
 * stored rule or creates it. A stored rule of that name is updated only if its group is 'Brisvan'
 * and its program is the given one; if not, the script throws. 'Stop' makes cmdlet errors end the
 * script, except in the rule lookups, where finding nothing is an expected null.
 */
#include "brisvan-agent/firewall_rules.hpp"

namespace brisvan::agent {

// Every comparison here ignores case, as PowerShell's operators do. The check reads
// the rules in force (ActiveStore); changes go to the PersistentStore.
const std::string_view LOCAL_NETWORK_SCRIPT = R"ps(& {
param(
  [Parameter(Mandatory = $true)][string]$Program,
  [switch]$Check
)
$ErrorActionPreference = 'Stop'
$fullName = (Get-Item -LiteralPath $Program).FullName
$sha = [System.Security.Cryptography.SHA256]::Create()
try {
  $digest = $sha.ComputeHash([System.Text.Encoding]::UTF8.GetBytes($fullName.ToUpperInvariant()))
} finally {
  $sha.Dispose()
}
$id = (-join ($digest | ForEach-Object { $_.ToString('X2') })).Substring(0, 16)
foreach ($protocol in @('UDP', 'TCP')) {
  $name = "Brisvan-Local-$id-$protocol"
  $rule = Get-NetFirewallRule -PolicyStore ActiveStore -Name $name -ErrorAction SilentlyContinue
  if ($null -ne $rule) {
    $application = $rule | Get-NetFirewallApplicationFilter
    $address = $rule | Get-NetFirewallAddressFilter
    $port = $rule | Get-NetFirewallPortFilter
    $types = @(([string]($rule | Get-NetFirewallInterfaceTypeFilter).InterfaceType) -split ',\s*')
    if ([string]$rule.Enabled -eq 'True' -and
        [string]$rule.Profile -eq 'Any' -and
        [string]$rule.Direction -eq 'Inbound' -and
        [string]$rule.Action -eq 'Allow' -and
        [string]$rule.EdgeTraversalPolicy -eq 'Block' -and
        [string]$application.Program -eq $fullName -and
        (@($address.LocalAddress) -join ',') -eq 'Any' -and
        (@($address.RemoteAddress) -join ',') -eq 'LocalSubnet' -and
        [string]$port.Protocol -eq $protocol -and
        (@($port.LocalPort) -join ',') -eq 'Any' -and
        (@($port.RemotePort) -join ',') -eq 'Any' -and
        $types.Count -eq 2 -and $types -contains 'Wired' -and $types -contains 'Wireless') {
      continue
    }
  }
  if ($Check) {
    exit 1
  }
  $settings = @{
    Enabled = 'True'
    Profile = 'Any'
    Direction = 'Inbound'
    Action = 'Allow'
    EdgeTraversalPolicy = 'Block'
    Program = $fullName
    Protocol = $protocol
    LocalAddress = 'Any'
    RemoteAddress = 'LocalSubnet'
    LocalPort = 'Any'
    RemotePort = 'Any'
    InterfaceType = 'Wired, Wireless'
  }
  $stored = Get-NetFirewallRule -PolicyStore PersistentStore -Name $name -ErrorAction SilentlyContinue
  if ($null -ne $stored) {
    $storedProgram = [string]($stored | Get-NetFirewallApplicationFilter).Program
    if ($stored.Group -ne 'Brisvan' -or $storedProgram -ne $fullName) {
      throw 'An unrelated firewall rule is using the Brisvan rule name.'
    }
    Set-NetFirewallRule -PolicyStore PersistentStore -Name $name @settings
  } else {
    New-NetFirewallRule -PolicyStore PersistentStore -Name $name -Group 'Brisvan' -DisplayName "Brisvan - Local network ($protocol)" @settings | Out-Null
  }
}
} -Program )ps";

// The path becomes part of the script's source, so it has to go in quoted: C:\it's\a.exe is passed
// as 'C:\it''s\a.exe'. Without check the command just ends in a space.
std::string local_network_command(const std::filesystem::path& program, bool check) {
  return std::string(LOCAL_NETWORK_SCRIPT) + quote_powershell_literal(program) + " " + (check ? "-Check" : "");
}

// A check that finds a missing or different rule is an ordinary nonzero result, not an exception,
// so callers must look at the return value.
std::uint32_t run_local_network_rules(const std::filesystem::path& program, bool check,
                                      const RunPowerShell& run_powershell) {
  return run_powershell(local_network_command(program, check));
}

// Both -Wait and -PassThru are needed for the last statement: without -PassThru there is no
// process object, and without -Wait its exit code may not exist yet. If the start itself fails,
// 'Stop' ends the script before that statement.
std::string elevation_script(const std::filesystem::path& target) {
  return "$ErrorActionPreference='Stop'; $process=Start-Process -FilePath " + quote_powershell_literal(target) +
         " -ArgumentList '" + std::string(LOCAL_NETWORK_ARGUMENT) +
         "' -Verb RunAs -Wait -PassThru; exit $process.ExitCode";
}

}  // namespace brisvan::agent

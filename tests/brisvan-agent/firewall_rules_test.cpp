/*
 * Checks the PowerShell text that the program builds for its firewall rules, by comparing strings
 * and without running PowerShell. The command is a fixed script block followed by its arguments,
 * so some tests look at the script alone and others at what is appended for a given path. The last
 * two cover handing the command to a runner and the separate script that starts the program
 * elevated.
 */
#include "brisvan-agent/firewall_rules.hpp"

#include <gtest/gtest.h>

#include "args.hpp"

namespace {

using namespace brisvan::agent;
using brisvan::test::os;
namespace fs = std::filesystem;

const std::string SCRIPT(LOCAL_NETWORK_SCRIPT);

TEST(FirewallRules, CommandIsTheScriptCalledForTheQuotedPath) {
  struct Row {
    std::string program;
    bool check;
    // What must follow the script text: the path as a single-quoted literal, a space, then the
    // switch if checking.
    std::string call;
  };
  // PowerShell also accepts the curly quotes U+2018 to U+201B as single quotes, so each of them is
  // doubled like the plain one: O'Brien becomes O''Brien. In the row with curly quotes the C++
  // literals are split because a hex escape would otherwise swallow the letter after it, as in
  // \x98b.
  const Row rows[] = {
      {"C:\\Program Files\\Brisvan\\Brisvan.exe", true, "'C:\\Program Files\\Brisvan\\Brisvan.exe' -Check"},
      // Applying: no switch, the text ends with the space.
      {"C:\\Program Files\\Brisvan\\Brisvan.exe", false, "'C:\\Program Files\\Brisvan\\Brisvan.exe' "},
      {"C:\\Users\\O'Brien\\AppData\\Local\\BrisvanAgent\\Brisvan.exe", true,
       "'C:\\Users\\O''Brien\\AppData\\Local\\BrisvanAgent\\Brisvan.exe' -Check"},
      {"C:\\a\xE2\x80\x98" "b\xE2\x80\x99" "c\xE2\x80\x9A" "d\xE2\x80\x9B" "e'\\Brisvan.exe", false,
       "'C:\\a\xE2\x80\x98\xE2\x80\x98" "b\xE2\x80\x99\xE2\x80\x99" "c\xE2\x80\x9A\xE2\x80\x9A"
       "d\xE2\x80\x9B\xE2\x80\x9B" "e''\\Brisvan.exe' "},
      // A path that tries to end the literal and run its own command stays one string.
      {"C:\\x'; Remove-Item C:\\ -Recurse; '", true, "'C:\\x''; Remove-Item C:\\ -Recurse; ''' -Check"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(local_network_command(fs::path(os(row.program)), row.check), SCRIPT + row.call) << row.call;
  }
}

// Fragments are matched as exact text, spaces and line breaks included, so reformatting the script
// means changing them too. The script has to end in "-Program " because the quoted path is
// appended directly, and a carriage return would break the fragments that span lines.
TEST(FirewallRules, ScriptHoldsTheRulesProperties) {
  EXPECT_TRUE(SCRIPT.starts_with("& {\n"));
  EXPECT_TRUE(SCRIPT.ends_with("\n} -Program "));
  EXPECT_EQ(SCRIPT.find('\r'), std::string::npos);
  // Each fragment is searched for on its own, so their order here proves nothing about their order
  // in the script. Reading uses the ActiveStore, while the stored rule is looked up and changed in
  // the PersistentStore.
  const char* fragments[] = {
      "[Parameter(Mandatory = $true)][string]$Program",
      "[switch]$Check",
      "$ErrorActionPreference = 'Stop'",
      "(Get-Item -LiteralPath $Program).FullName",
      // The id: SHA-256 of the upper-cased full name's UTF-8, 16 upper-case hex digits.
      "[System.Security.Cryptography.SHA256]::Create()",
      "[System.Text.Encoding]::UTF8.GetBytes($fullName.ToUpperInvariant())",
      "$sha.Dispose()",
      "$_.ToString('X2')",
      ".Substring(0, 16)",
      "foreach ($protocol in @('UDP', 'TCP'))",
      "$name = \"Brisvan-Local-$id-$protocol\"",
      "Get-NetFirewallRule -PolicyStore ActiveStore -Name $name -ErrorAction SilentlyContinue",
      "-split ',\\s*'",
      // The check, one property after another.
      "[string]$rule.Enabled -eq 'True' -and",
      "[string]$rule.Profile -eq 'Any' -and",
      "[string]$rule.Direction -eq 'Inbound' -and",
      "[string]$rule.Action -eq 'Allow' -and",
      "[string]$rule.EdgeTraversalPolicy -eq 'Block' -and",
      "[string]$application.Program -eq $fullName -and",
      "(@($address.LocalAddress) -join ',') -eq 'Any' -and",
      "(@($address.RemoteAddress) -join ',') -eq 'LocalSubnet' -and",
      "[string]$port.Protocol -eq $protocol -and",
      "(@($port.LocalPort) -join ',') -eq 'Any' -and",
      "(@($port.RemotePort) -join ',') -eq 'Any' -and",
      "$types.Count -eq 2 -and $types -contains 'Wired' -and $types -contains 'Wireless'",
      "if ($Check) {\n    exit 1\n  }",
      // What applying sets.
      "Enabled = 'True'\n", "Profile = 'Any'\n", "Direction = 'Inbound'\n", "Action = 'Allow'\n",
      "EdgeTraversalPolicy = 'Block'\n", "Program = $fullName\n", "Protocol = $protocol\n",
      "LocalAddress = 'Any'\n", "RemoteAddress = 'LocalSubnet'\n", "LocalPort = 'Any'\n", "RemotePort = 'Any'\n",
      "InterfaceType = 'Wired, Wireless'\n",
      "Get-NetFirewallRule -PolicyStore PersistentStore -Name $name -ErrorAction SilentlyContinue",
      "if ($stored.Group -ne 'Brisvan' -or $storedProgram -ne $fullName) {\n"
      "      throw 'An unrelated firewall rule is using the Brisvan rule name.'",
      "Set-NetFirewallRule -PolicyStore PersistentStore -Name $name @settings",
      "New-NetFirewallRule -PolicyStore PersistentStore -Name $name -Group 'Brisvan' "
      "-DisplayName \"Brisvan - Local network ($protocol)\" @settings | Out-Null",
  };
  for (const char* fragment : fragments) {
    EXPECT_NE(SCRIPT.find(fragment), std::string::npos) << fragment;
  }
  // The unrelated-rule check comes before any change to the stored rule.
  EXPECT_LT(SCRIPT.find("throw 'An unrelated"), SCRIPT.find("Set-NetFirewallRule"));
}

// A small scanner, not a PowerShell parser: it knows no backtick escapes or comments, so an
// apostrophe in a script comment would count as an opening quote.
TEST(FirewallRules, ScriptBracketsBalanceOutsideStrings) {
  int braces = 0, parens = 0;
  // The quote character that opened the current string, or 0 outside one. The other kind of quote
  // inside a string is skipped, and a doubled quote closes and reopens it, which leaves the counts
  // right.
  char quote = 0;
  for (char c : SCRIPT) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    braces += c == '{' ? 1 : c == '}' ? -1 : 0;
    parens += c == '(' ? 1 : c == ')' ? -1 : 0;
    // Checked at each step because the totals alone would accept "}{", which also sums to zero.
    ASSERT_GE(braces, 0);
    ASSERT_GE(parens, 0);
  }
  // An unclosed string would hide every bracket after it, so the two counts mean something only if
  // this holds.
  EXPECT_EQ(quote, 0);
  EXPECT_EQ(braces, 0);
  EXPECT_EQ(parens, 0);
}

TEST(FirewallRules, RunHandsTheCommandOverAndReturnsItsExitCode) {
  std::vector<std::string> scripts;
  // Stands in for the PowerShell runner. The 7 is neither success nor the script's own exit 1, so
  // it can only reach the caller by being passed through.
  auto fake = [&](const std::string& script) -> std::uint32_t {
    scripts.push_back(script);
    return 7;
  };
  const fs::path program = os("C:\\Brisvan's\\Brisvan.exe");
  EXPECT_EQ(run_local_network_rules(program, true, fake), 7u);
  EXPECT_EQ(run_local_network_rules(program, false, fake), 7u);
  // Comparing the whole list also shows that each call ran exactly one script, in order, with the
  // check flag carried over.
  EXPECT_EQ(scripts, (std::vector<std::string>{local_network_command(program, true),
                                               local_network_command(program, false)}));
}

// Start-Process needs -PassThru to return the process and -Wait so that its exit code is there to
// pass on. The argument stands alone, as the local-network entry mode requires.
TEST(FirewallRules, ElevationScriptStartsTheTargetInTheLocalNetworkMode) {
  EXPECT_EQ(elevation_script(fs::path(os("C:\\Users\\O'Brien\\AppData\\Local\\BrisvanAgent\\Brisvan.exe"))),
            "$ErrorActionPreference='Stop'; $process=Start-Process -FilePath "
            "'C:\\Users\\O''Brien\\AppData\\Local\\BrisvanAgent\\Brisvan.exe' -ArgumentList 'enable-local-network' "
            "-Verb RunAs -Wait -PassThru; exit $process.ExitCode");
}

}  // namespace

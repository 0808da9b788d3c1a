/*
 * Sorts a run into its mode from the argument count and the first argument after the program's
 * path.
 */
#include "brisvan-agent/entry_mode.hpp"

#include <string_view>

#include "brisvan-agent/firewall_rules.hpp"

namespace brisvan::agent {

namespace {
constexpr std::string_view URL_SCHEME_PREFIX = "brisvan://";
}

EntryMode choose_entry_mode(std::span<const OsString> args) {
  if (args.size() < 2) return EntryMode::CommandLine;
  // Holds none when the argument is not valid Unicode; both tests below then fail and the run
  // falls to the command line.
  auto first = utf8_of(args[1]);
  if (args.size() == 2 && first == LOCAL_NETWORK_ARGUMENT) return EntryMode::LocalNetwork;
  if (first && first->starts_with(URL_SCHEME_PREFIX)) return EntryMode::UrlAction;
  return EntryMode::CommandLine;
}

}  // namespace brisvan::agent

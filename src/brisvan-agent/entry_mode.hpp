#pragma once

#include <span>

#include "brisvan-agent/os_text.hpp"

namespace brisvan::agent {

enum class EntryMode {
  LocalNetwork,  // exactly one argument, "enable-local-network"
  UrlAction,     // the first argument is a brisvan:// URL; the rest is ignored
  CommandLine,
};

// Picks the mode of this run from the process arguments, the program's own path
// first (never looked at).
EntryMode choose_entry_mode(std::span<const OsString> args);

}  // namespace brisvan::agent

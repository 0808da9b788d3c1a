#pragma once

#include <filesystem>
#include <string_view>

namespace brisvan::agent {

// The installed copy of the program in the state folder. It keeps its Windows
// name on every system.
inline constexpr std::string_view INSTALLED_PROGRAM_NAME = "Brisvan.exe";

// The current user's handler of brisvan:// URLs and the logon start's name.
inline constexpr std::string_view URL_SCHEME = "brisvan";
inline constexpr std::string_view URL_HANDLER_DESCRIPTION = "URL:Brisvan";
inline constexpr std::string_view LOGON_START_NAME = "BrisvanAgent";

// The consent box before the firewall rules are put in place.
inline constexpr std::string_view LOCAL_NETWORK_CAPTION = "Brisvan local network";
inline constexpr std::string_view LOCAL_NETWORK_QUESTION =
    "Allow direct transfers on your local networks? Windows will ask for permission.";

// Installs the agent for the current user from the running program: the copy in
// state_dir, the URL handler and the logon start pointing at it (by its absolute
// path, with --state when state_dir is not the default folder), site.txt, the
// local-network rules with the user's consent, a background start when paired,
// and the service's site in the browser. Problems with the rules are only logged.
void install(const std::filesystem::path& state_dir);

}  // namespace brisvan::agent

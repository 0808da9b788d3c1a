#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brisvan::agent {

// The folder name under the base folder of the default state folder.
inline constexpr std::string_view STATE_FOLDER_NAME = "BrisvanAgent";

// BrisvanAgent in the first of LOCALAPPDATA, HOME and the system's temporary
// folder that is available. A variable that is set but empty counts as unset: it
// would put the state folder wherever the current folder happens to be.
std::filesystem::path default_state_dir();

// The --state path exactly as given, else the default state folder.
std::filesystem::path settle_state_dir(const std::optional<std::filesystem::path>& state);

}  // namespace brisvan::agent

#pragma once

#include <filesystem>

namespace brisvan::agent {

// Whether state_dir holds agent.json as a regular file (links followed): what
// counts as paired. An entry that cannot be looked at does not count.
bool is_paired(const std::filesystem::path& state_dir);

}  // namespace brisvan::agent

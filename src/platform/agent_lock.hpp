#pragma once

#include <filesystem>
#include <optional>

#include "platform/file.hpp"

namespace brisvan::platform {

// agent.lock in state_dir, open for reading and writing, created empty when
// missing, never truncated, shared with every other opener. Errors are the
// system's.
File open_lock_file(const std::filesystem::path& state_dir);

// The single-instance lock: the whole-range exclusive lock on agent.lock, held for
// as long as the returned file stays open. None when another holder has it (also
// another handle of this process); other failures are the system's errors.
std::optional<File> take_agent_lock(const std::filesystem::path& state_dir);

// Whether another holder has the lock. Never keeps the lock itself.
bool agent_is_running(const std::filesystem::path& state_dir);

}  // namespace brisvan::platform

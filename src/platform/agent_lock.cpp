#include "platform/agent_lock.hpp"

#include "base/error.hpp"

namespace brisvan::platform {

File open_lock_file(const std::filesystem::path& state_dir) {
  return File::open(state_dir / "agent.lock", {.read = true, .write = true, .create = true});
}

std::optional<File> take_agent_lock(const std::filesystem::path& state_dir) {
  File file = open_lock_file(state_dir);
  try {
    file.try_lock_exclusive();
  } catch (const OsError& e) {
    if (e.kind() == OsErrorKind::LockHeld) return std::nullopt;
    throw;
  }
  return file;
}

bool agent_is_running(const std::filesystem::path& state_dir) {
  // Closing the file at the end of this statement gives a granted lock back.
  return !take_agent_lock(state_dir).has_value();
}

}  // namespace brisvan::platform

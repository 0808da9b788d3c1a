/*
 * Decides where the state lives: an explicit path wins, then the base folders in turn. It only
 * builds the path and creates nothing.
 */
#include "brisvan-agent/state_folder.hpp"

#include <system_error>

#include "base/error.hpp"
#include "platform/environment.hpp"

namespace brisvan::agent {

std::filesystem::path default_state_dir() {
  for (const char* variable : {"LOCALAPPDATA", "HOME"}) {
    // LOCALAPPDATA is tried first, so a HOME that is also set does not move the folder.
    if (auto base = platform::get_env_path(variable)) return *base / STATE_FOLDER_NAME;
  }
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) throw os_error_from_code(ec);
  return temp / STATE_FOLDER_NAME;
}

std::filesystem::path settle_state_dir(const std::optional<std::filesystem::path>& state) {
  return state ? *state : default_state_dir();
}

}  // namespace brisvan::agent

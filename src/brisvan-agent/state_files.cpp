/*
 * Tells pairing from the kind of one file, without reading it, and looks afresh on each call.
 */
#include "brisvan-agent/state_files.hpp"

#include "platform/metadata.hpp"

namespace brisvan::agent {

bool is_paired(const std::filesystem::path& state_dir) {
  try {
    return platform::metadata(state_dir / "agent.json").kind == platform::EntryKind::File;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace brisvan::agent

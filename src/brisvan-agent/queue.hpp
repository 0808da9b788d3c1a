#pragma once

#include <filesystem>
#include <vector>

#include "base/uuid.hpp"

namespace brisvan::agent {

// Writes one send job, a fresh id with the paths made absolute, to
// outbox/<id>.json in state_dir for the agent's outbox loop. Fails with "No files
// were selected" for no paths and "Pair this agent before sending" while agent.json
// is no regular file; other errors are the system's or the job writer's.
void queue_send_job(const std::filesystem::path& state_dir, const Uuid& to,
                    const std::vector<std::filesystem::path>& paths);

}  // namespace brisvan::agent

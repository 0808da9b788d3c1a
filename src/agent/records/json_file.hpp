#pragma once

#include <filesystem>
#include <functional>

#include "json/writer.hpp"

namespace brisvan::records {

// Writes the JSON text that write produces to target in one step: a temporary
// file beside it takes the text as it is produced, is flushed to disk and renamed
// over target. On failure target is left as it was and the temporary file is gone.
// Used for job files and agent.json.
void write_json_file(const std::filesystem::path& target, const std::function<void(json::Writer&)>& write);

}  // namespace brisvan::records

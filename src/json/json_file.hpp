#pragma once

#include <filesystem>
#include <functional>

#include "json/writer.hpp"
#include "platform/folder.hpp"

namespace brisvan::json {

// Writes the JSON text that write produces to target in one step, through
// platform::write_file_atomically_with: the text goes into the temporary file as
// it is produced. Used for the manifest, job files and agent.json.
void write_json_file(const std::filesystem::path& target, const std::function<void(Writer&)>& write);
// The same for the file `name` in a held folder.
void write_json_file(const platform::Folder& folder, const std::filesystem::path& name,
                     const std::function<void(Writer&)>& write);

}  // namespace brisvan::json

#pragma once

// Steps of the POSIX implementations that tests drive directly, because the
// public calls only reach them in rare conditions.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/temp_file.hpp"

namespace brisvan::platform::posix {

// The no-replace rename for file systems without RENAME_NOREPLACE.
void rename_no_replace_by_link(const char* from, const char* to);

// create_temp_file with the names drawn by next_name and a given number of tries.
TempFile create_temp_file_from(const std::filesystem::path& folder, const std::function<std::string()>& next_name,
                               std::size_t attempts);

}  // namespace brisvan::platform::posix

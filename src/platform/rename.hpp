#pragma once

#include <filesystem>

namespace brisvan::platform {

// Renames from over to, replacing an existing file.
void rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames only when to does not exist (OsErrorKind::AlreadyExists otherwise);
// the check and the rename are one atomic step.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace brisvan::platform

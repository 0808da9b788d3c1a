#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/file.hpp"

namespace brisvan::platform {

// A new file with a fresh random name in folder, created exclusively and open for
// reading and writing. The file stays when the value goes away; the caller renames
// it into place or removes it.
struct TempFile {
  File file;
  std::filesystem::path path;
};

// Names are ".tmp" and TEMP_NAME_RANDOM_CHARS letters or digits, drawn again on a
// clash. Errors are OsError whose text ends in " at path " and the quoted path of
// the file tried; "too many temporary files exist" (AlreadyExists, with the
// folder's path) once TEMP_NAME_ATTEMPTS names were all taken.
constexpr std::size_t TEMP_NAME_RANDOM_CHARS = 6;
constexpr std::size_t TEMP_NAME_ATTEMPTS = 65536;

TempFile create_temp_file(const std::filesystem::path& folder);

}  // namespace brisvan::platform

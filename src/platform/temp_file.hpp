#pragma once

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

TempFile create_temp_file(const std::filesystem::path& folder);

}  // namespace brisvan::platform

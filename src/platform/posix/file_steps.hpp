#pragma once

// Steps that the POSIX file and folder services share.
#include <dirent.h>

#include <filesystem>
#include <vector>

#include "platform/file.hpp"

namespace brisvan::platform::posix {

// The open(2) flags of options, O_CLOEXEC among them; the combinations the
// Windows side refuses are EINVAL here too.
int open_flags(const OpenOptions& o);

// The names in dir but "." and ".."; closes dir.
std::vector<std::filesystem::path> read_names(DIR* dir);

}  // namespace brisvan::platform::posix

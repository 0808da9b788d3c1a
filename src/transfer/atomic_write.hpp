#pragma once

#include <filesystem>
#include <functional>

#include "base/bytes.hpp"
#include "platform/file.hpp"

namespace brisvan::transfer {

// Replaces target with content in one step: a temporary file beside it is
// written, flushed to disk and renamed over it. On failure the target is left
// as it was and the temporary file is removed.
void write_file_atomically(const std::filesystem::path& target, ByteView content);

// The same, with the content written by fill into the open temporary file
// while it is produced.
void write_file_atomically_with(const std::filesystem::path& target,
                                const std::function<void(platform::File&)>& fill);

}  // namespace brisvan::transfer

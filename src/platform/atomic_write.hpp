#pragma once

#include <filesystem>
#include <functional>

#include "base/bytes.hpp"
#include "platform/file.hpp"

namespace brisvan::platform {

// Replaces target with content in one step: a temporary file beside it is
// written, flushed to disk and renamed over it. On failure the target is left
// as it was and the temporary file is removed.
//
// A target without a parent folder (empty, a root) fails with "Missing parent
// directory". Operating-system errors while writing name the temporary file
// (" at path ..."); a failed rename is an OsError of the rename's code and kind,
// "failed to persist temporary file: <system text>", with the rename's error as
// its cause.
void write_file_atomically(const std::filesystem::path& target, ByteView content);

// The same, with the content written by fill into the open temporary file
// while it is produced.
void write_file_atomically_with(const std::filesystem::path& target,
                                const std::function<void(File&)>& fill);

}  // namespace brisvan::platform

#pragma once

#include <filesystem>
#include <functional>

#include "base/bytes.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"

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

// The same for the file `name` in a held folder: the temporary file is created
// and renamed there, without following links.
void write_file_atomically(const Folder& folder, const std::filesystem::path& name, ByteView content);
void write_file_atomically_with(const Folder& folder, const std::filesystem::path& name,
                                const std::function<void(File&)>& fill);

// Whether name is one that these writes give their temporary files.
bool is_temp_file_name(const std::filesystem::path& name);

// Removes what interrupted writes left in a folder: entries named as their
// temporary files that are regular files or links (the link itself, never what
// it names). A removal that fails goes to `failed` and the others go on. Only
// for a folder whose writers a lock keeps away.
void remove_leftover_temp_files(const Folder& folder, const std::function<void(const std::exception&)>& failed);
void remove_leftover_temp_files(const std::filesystem::path& folder,
                                const std::function<void(const std::exception&)>& failed);

}  // namespace brisvan::platform

#pragma once

#include <filesystem>
#include <vector>

namespace brisvan::platform {

// Thin wrappers that report failures as OsError.
void create_directory_all(const std::filesystem::path& path);
// Creates one folder; false when it already exists as a folder.
bool create_directory(const std::filesystem::path& path);
void remove_file(const std::filesystem::path& path);
// Removes the file, ignoring every error (clean-up paths).
void remove_file_quietly(const std::filesystem::path& path) noexcept;
// Names in folder, without "." and "..", in no particular order.
std::vector<std::filesystem::path> list_directory(const std::filesystem::path& folder);
// Copies the file's bytes over target in place, creating it when missing. Never
// renames over target, so a target that a running program is using refuses the
// copy (a sharing violation on Windows, ETXTBSY on Linux). POSIX gives target the
// source's permission bits.
void copy_file_in_place(const std::filesystem::path& from, const std::filesystem::path& target);

}  // namespace brisvan::platform

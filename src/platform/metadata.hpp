#pragma once

#include <cstdint>
#include <filesystem>

namespace brisvan::platform {

enum class EntryKind { Missing, File, Folder, Link, Other };

struct Metadata {
  EntryKind kind = EntryKind::Missing;
  std::uint64_t size = 0;         // files only
  std::int64_t modified_ms = 0;   // last-write time, milliseconds since 1970
};

// Metadata of the path itself, never following a link. A missing path gives
// EntryKind::Missing; other failures are OsError. On Windows only name-surrogate
// reparse points (symbolic links, junctions, mount points) are links.
Metadata symlink_metadata(const std::filesystem::path& path);

// Metadata of what the path names, following links: never EntryKind::Link. A
// missing path or a dangling link gives EntryKind::Missing; other failures are
// OsError.
Metadata metadata(const std::filesystem::path& path);

}  // namespace brisvan::platform

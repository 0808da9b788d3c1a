#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/metadata.hpp"

namespace brisvan::platform {

struct WalkEntry {
  std::filesystem::path path;      // root joined with relative
  std::filesystem::path relative;  // relative to the walk's root
  EntryKind kind = EntryKind::Other;  // never Missing; links are reported, not followed
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;
  int depth = 1;  // 1 for the root's direct children
};

enum class WalkAction { Continue, SkipSubtree };

// Visits every entry below root (not root itself), depth first, parents before
// their children. Never follows links. Returning SkipSubtree for a folder skips
// what it holds. Errors are OsError and end the walk.
void walk_directory(const std::filesystem::path& root,
                    const std::function<WalkAction(const WalkEntry&)>& visit);

}  // namespace brisvan::platform

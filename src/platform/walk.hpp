#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/error.hpp"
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

// The OsError that ended a walk (same code, kind and text), with the path at
// which it happened: the folder that could not be opened or listed, or the entry
// whose metadata could not be read.
class WalkError : public OsError {
 public:
  WalkError(const OsError& error, std::filesystem::path path) : OsError(error), path_(std::move(path)) {}
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// Visits every entry below root (not root itself), depth first, parents before
// their children. Never follows links, the root included (a root that is a link
// fails). Returning SkipSubtree for a folder skips what it holds. Errors are
// WalkError and end the walk; what visit throws passes through unchanged.
void walk_directory(const std::filesystem::path& root,
                    const std::function<WalkAction(const WalkEntry&)>& visit);

}  // namespace brisvan::platform

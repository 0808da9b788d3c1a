#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/metadata.hpp"

namespace brisvan::platform {

// One entry of a folder as the listing reports it.
struct ListedEntry {
  std::filesystem::path name;
  EntryKind kind = EntryKind::Other;  // never Missing; links and junctions are not followed
  // Creation time in nanoseconds since 1970. On POSIX it is the birth time, or
  // the last-write time when that is earlier or there is no birth time: POSIX
  // cannot set a birth time, so set_listed_creation_time sets the last-write time.
  std::int64_t created_ns = 0;
};

// Lists a folder whole, in the order the system returns its entries, without "."
// and "..". An entry removed between the listing and its own look-up is left out.
// Failing to open the folder or to read an entry is an OsError.
std::vector<ListedEntry> list_folder_entries(const std::filesystem::path& folder);

// Gives a file the creation time that list_folder_entries reports, so that a file
// written anew in place of another can keep the older one's place. Windows sets
// the creation time itself; POSIX the last-write time. OsError on failure.
void set_listed_creation_time(const std::filesystem::path& file, std::int64_t created_ns);

}  // namespace brisvan::platform

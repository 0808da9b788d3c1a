#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/file.hpp"
#include "transfer/entry.hpp"
#include "transfer/limits.hpp"
#include "transfer/partials_folder.hpp"

namespace brisvan::transfer {

inline constexpr std::int64_t UNIX_EPOCH_FILETIME = 116444736000000000;

// Gives the finished part file the sender's last-write time, flushes and closes
// it, then commits it. Blocking; the shared folder keeps the lock held.
void finish_received_file(const Entry& entry, platform::File part,
                          std::shared_ptr<const PartialsFolder> folder, std::uint64_t index);

// Moves the part file of index, which `part` has open, to the first free name
// for the entry under the folder's root, never replacing a file, and records the
// name in its marker. An identical file already under a candidate name is used
// instead. Folders are walked by handle and links refused all the way.
void commit_received_file(const PartialsFolder& folder, std::uint64_t index, const Entry& entry,
                          const platform::File& part);

// Candidate n (1 or more) of a checked relative path: "name (n).ext", cut to
// fit the longest file name.
std::filesystem::path candidate_path(const std::filesystem::path& relative, int n);

// Whether ms since 1970 is representable as a file time; negative values are not set.
bool settable_modified_ms(std::int64_t ms);

}  // namespace brisvan::transfer

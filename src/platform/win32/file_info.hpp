#pragma once

#include <cstdint>

#include "platform/metadata.hpp"

namespace brisvan::platform::win32 {

// FILETIME ticks (100 ns since 1601) to milliseconds since 1970, rounded down.
std::int64_t ticks_to_ms(std::uint64_t ticks);
// The reverse; an OsError of kind InvalidInput for a time a FILETIME cannot hold.
// Never 0, which SetFileTime takes as "leave unchanged": the first millisecond of
// 1601 becomes one tick, which still reads back as that millisecond.
std::uint64_t ms_to_ticks(std::int64_t ms_since_1970);

// Only name-surrogate reparse points (symbolic links, junctions, mount points) name
// another place; every other reparse point (cloud placeholders, deduplicated or
// compressed files) is the file or folder it stands for.
EntryKind entry_kind(std::uint32_t attributes, std::uint32_t reparse_tag);

}  // namespace brisvan::platform::win32

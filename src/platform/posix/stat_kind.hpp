/*
 * Turns a stat result into the platform-neutral entry kind and metadata.
 */
#pragma once

#include <sys/stat.h>

#include "platform/metadata.hpp"
#include "platform/posix/time_ms.hpp"

namespace brisvan::platform::posix {

inline EntryKind kind_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  // Seen only when the stat call did not follow links.
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

inline Metadata metadata_of(const struct stat& st) {
  Metadata m;
  m.kind = kind_of(st);
  // Folders, links and other entries report size 0, whatever the system says.
  m.size = m.kind == EntryKind::File ? static_cast<std::uint64_t>(st.st_size) : 0;
  m.modified_ms = to_ms(st.st_mtim);
  return m;
}

}  // namespace brisvan::platform::posix

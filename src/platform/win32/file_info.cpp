/*
 * Converts between Windows file times and milliseconds since 1970, and sorts entries into links,
 * folders, files and others by their attributes and reparse tag.
 */
#include "platform/win32/file_info.hpp"

#include <windows.h>

#include <limits>

#include "base/error.hpp"

namespace brisvan::platform::win32 {

namespace {

constexpr std::int64_t MS_FROM_1601_TO_1970 = 11'644'473'600'000;
constexpr std::int64_t TICKS_PER_MS = 10'000;

}  // namespace

std::int64_t ticks_to_ms(std::uint64_t ticks) {
  // Dividing while the count is still unsigned rounds times before 1970 down too: one tick before
  // 1970 gives -1, not 0.
  return static_cast<std::int64_t>(ticks / TICKS_PER_MS) - MS_FROM_1601_TO_1970;
}

std::uint64_t ms_to_ticks(std::int64_t ms_since_1970) {
  // FILETIME values with the top bit set are not times.
  constexpr std::int64_t LARGEST = std::numeric_limits<std::int64_t>::max() / TICKS_PER_MS;
  // Checked before the arithmetic below, so that neither the sum nor the product can overflow.
  if (ms_since_1970 < -MS_FROM_1601_TO_1970 || ms_since_1970 > LARGEST - MS_FROM_1601_TO_1970) {
    throw OsError(ERROR_INVALID_PARAMETER, OsErrorKind::InvalidInput,
                  "The time is out of the range of file times");
  }
  auto ticks = static_cast<std::uint64_t>(ms_since_1970 + MS_FROM_1601_TO_1970) * TICKS_PER_MS;
  return ticks == 0 ? 1 : ticks;
}

EntryKind entry_kind(std::uint32_t attributes, std::uint32_t reparse_tag) {
  // Comes before the folder test because a junction carries the directory attribute as well.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag)) {
    return EntryKind::Link;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
  return EntryKind::File;
}

}  // namespace brisvan::platform::win32

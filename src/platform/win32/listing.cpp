/*
 * Lists a folder with each entry's kind and creation time taken from the directory search itself,
 * so no entry has to be opened. Creation times travel as nanoseconds since 1970 and can be written
 * back with set_listed_creation_time(). The two tick conversions mirror each other for times in
 * range, to the precision of a 100 ns tick.
 */
#include "platform/listing.hpp"

#include <windows.h>

#include <limits>
#include <string_view>

#include "platform/win32/file_info.hpp"
#include "platform/win32/native_path.hpp"
#include "platform/win32/os_error.hpp"

namespace brisvan::platform {

namespace {

constexpr std::int64_t NS_PER_TICK = 100;
constexpr std::int64_t TICKS_FROM_1601_TO_1970 = 116'444'736'000'000'000;

std::int64_t ticks_to_ns(const FILETIME& t) {
  auto ticks = static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
  // Past the year 2262 nanoseconds no longer fit; such times all sort last.
  constexpr std::int64_t LARGEST = std::numeric_limits<std::int64_t>::max() / NS_PER_TICK;
  ticks -= TICKS_FROM_1601_TO_1970;
  // The range is tested in ticks, before the multiplication could overflow; a time beyond either
  // end is held at that end.
  return ticks > LARGEST || ticks < -LARGEST ? (ticks < 0 ? -LARGEST : LARGEST) * NS_PER_TICK : ticks * NS_PER_TICK;
}

FILETIME ns_to_filetime(std::int64_t ns) {
  // Floor division, so that times before 1970 round down like the others.
  std::int64_t ticks = ns / NS_PER_TICK;
  // C++ division rounds toward zero: -150 ns gives -1 with remainder -50 and is corrected to -2,
  // while -200 has no remainder and stays -2.
  if (ns % NS_PER_TICK < 0) --ticks;
  ticks += TICKS_FROM_1601_TO_1970;
  // Zero would mean "leave unchanged"; FILETIMEs with the top bit set are not times.
  if (ticks <= 0) ticks = 1;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks));
  t.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return t;
}

}  // namespace

std::vector<ListedEntry> list_folder_entries(const std::filesystem::path& folder) {
  std::vector<ListedEntry> entries;
  // Only the check for an embedded NUL is wanted here; the search uses the pattern below.
  win32::native_path(folder);
  std::filesystem::path pattern = folder / L"*";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return entries;  // an empty volume root
    throw win32::os_error(error);
  }
  DWORD error = ERROR_SUCCESS;
  // Building an entry can throw, for instance when memory runs out, and the search handle has to
  // be closed then too.
  try {
    for (;;) {
      std::wstring_view name = data.cFileName;
      if (name != L"." && name != L"..") {
        // The listing carries the attributes, the reparse tag and the times itself.
        DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
        entries.push_back({std::filesystem::path(name), win32::entry_kind(data.dwFileAttributes, tag),
                           ticks_to_ns(data.ftCreationTime)});
      }
      if (!FindNextFileW(find, &data)) {
        // Saved at once, since FindClose may overwrite the thread's last error.
        error = GetLastError();
        break;
      }
    }
  } catch (...) {
    FindClose(find);
    throw;
  }
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) throw win32::os_error(error);
  return entries;
}

void set_listed_creation_time(const std::filesystem::path& file, std::int64_t created_ns) {
  // Opens a link itself instead of its target, and folders as well; the right to write attributes
  // is enough to set times.
  HANDLE h = CreateFileW(win32::native_path(file), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) win32::throw_last_os_error();
  FILETIME created = ns_to_filetime(created_ns);
  // The null arguments leave the access and write times as they are.
  BOOL ok = SetFileTime(h, &created, nullptr, nullptr);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  if (!ok) throw win32::os_error(error);
}

}  // namespace brisvan::platform

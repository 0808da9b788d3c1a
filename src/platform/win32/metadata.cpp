/*
 * Reads kind, size and modification time of a path in two ways: symlink_metadata() describes a
 * link itself, metadata() what it leads to. A missing path gives a default Metadata in both, while
 * other failures throw. Both classify through entry_kind() and set a size for plain files only.
 */
#include "platform/metadata.hpp"

#include <windows.h>

#include "platform/win32/file_info.hpp"
#include "platform/win32/native_path.hpp"
#include "platform/win32/os_error.hpp"

namespace brisvan::platform {

namespace {

// Widened before the shift, because shifting a 32-bit DWORD by 32 is undefined.
std::uint64_t ticks_of(const FILETIME& t) {
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The tag lives only in the directory entry or behind a handle to the point itself.
DWORD reparse_tag(const std::filesystem::path& path) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(win32::native_path(path), FindExInfoBasic, &found, FindExSearchNameMatch,
                                 nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    // For an entry with the reparse attribute this field holds the tag; the caller has checked
    // that attribute already.
    return found.dwReserved0;
  }
  // Volume roots have no directory entry of their own.
  HANDLE h = CreateFileW(win32::native_path(path), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) win32::throw_last_os_error();
  FILE_ATTRIBUTE_TAG_INFO info;
  BOOL ok = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
  // Read before CloseHandle can change it; it has a meaning only if ok is false.
  DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) throw win32::os_error(error);
  return info.ReparseTag;
}

}  // namespace

Metadata symlink_metadata(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(win32::native_path(path), GetFileExInfoStandard, &data)) {
    DWORD error = GetLastError();
    if (is_missing(error)) return {};
    throw win32::os_error(error);
  }
  DWORD tag = 0;
  // The attribute data says that there is a reparse point but not which kind, so the second lookup
  // is made just for those entries.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) tag = reparse_tag(path);
  Metadata meta;
  meta.kind = win32::entry_kind(data.dwFileAttributes, tag);
  if (meta.kind == EntryKind::File) {
    meta.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  }
  meta.modified_ms = win32::ticks_to_ms(ticks_of(data.ftLastWriteTime));
  return meta;
}

Metadata metadata(const std::filesystem::path& path) {
  // A handle opened without FILE_FLAG_OPEN_REPARSE_POINT is the link's target.
  HANDLE h = CreateFileW(win32::native_path(path), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // A link whose target is gone ends here too and counts as missing, though symlink_metadata()
    // still finds the link.
    if (is_missing(error)) return {};
    throw win32::os_error(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = GetFileInformationByHandle(h, &info);
  DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) throw win32::os_error(error);
  Metadata meta;
  // Opening has already followed any link, so the tag is passed as 0, which is no name surrogate:
  // the kind is never Link here.
  meta.kind = win32::entry_kind(info.dwFileAttributes, 0);
  if (meta.kind == EntryKind::File) {
    meta.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  }
  meta.modified_ms = win32::ticks_to_ms(ticks_of(info.ftLastWriteTime));
  return meta;
}

}  // namespace brisvan::platform

/*
 * Ties file operations to one directory that is held open for the life of a Folder. Folder::open
 * takes the handle and refuses links, and later calls join a name to the stored path and go
 * through path-based Win32 or platform functions, relying on the held handle to keep that path
 * valid. Identity checks open a path afresh and compare it with an already open handle. Failures
 * surface as exceptions, apart from a missing entry in an identity check, which counts as no
 * match.
 */
#include "platform/folder.hpp"

#include <windows.h>

#include <optional>
#include <utility>

#include "platform/fs.hpp"
#include "platform/win32/file_info.hpp"
#include "platform/win32/native_path.hpp"
#include "platform/win32/open_file.hpp"
#include "platform/win32/os_error.hpp"

namespace brisvan::platform {

using win32::throw_last_os_error;

namespace {

HANDLE as_handle(NativeHandle h) { return static_cast<HANDLE>(h); }

// The second code covers a missing parent folder, the first a missing last component.
bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Asks the handle, not the path, so the answer concerns the object already opened even if the name
// has since changed hands.
FILE_ATTRIBUTE_TAG_INFO tag_info(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) throw_last_os_error();
  return info;
}

// Narrower than testing FILE_ATTRIBUTE_REPARSE_POINT: a reparse point that entry_kind does not
// class as Link passes here, yet Folder::open_file refuses it.
bool names_elsewhere(const FILE_ATTRIBUTE_TAG_INFO& info) {
  return win32::entry_kind(info.FileAttributes, info.ReparseTag) == EntryKind::Link;
}

// The index is unique only within a volume, so all three parts must match: index 0:42 on two
// volumes means two different files.
struct Identity {
  DWORD volume;
  DWORD high;
  DWORD low;
  bool operator==(const Identity&) const = default;
};

// The result is dependable for comparison only while the handle stays open, since a file system
// may reuse an index after deletion.
Identity identity_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) throw_last_os_error();
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  // Gives up ownership: the destructor then finds INVALID_HANDLE_VALUE and closes nothing.
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_;
};

// The entry at path itself, for reading its attributes; none when it is missing.
std::optional<Handle> open_entry(const std::filesystem::path& path) {
  // Backup semantics are what let CreateFileW open a directory. Sharing everything, delete
  // included, keeps this brief look from blocking other users of the entry.
  HANDLE h = CreateFileW(win32::native_path(path), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (is_missing(error)) return std::nullopt;
    throw win32::os_error(error);
  }
  // Handle can be neither copied nor moved, so it is built inside the optional.
  return std::optional<Handle>(std::in_place, h);
}

// Whether path is the file or folder behind h; a link there is refused.
bool same_entry(const std::filesystem::path& path, HANDLE h) {
  auto entry = open_entry(path);
  if (!entry) return false;
  if (names_elsewhere(tag_info(entry->get()))) throw links_not_supported();
  // Both handles are still open here, which keeps the two identities comparable.
  return identity_of(entry->get()) == identity_of(h);
}

}  // namespace

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    path_ = std::move(other.path_);
  }
  return *this;
}

Folder::~Folder() { close(); }

void Folder::close() noexcept {
  // The field is reset as the handle is taken, so a repeated close or a moved-from Folder does
  // nothing.
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(as_handle(std::exchange(handle_, INVALID_HANDLE_VALUE)));
}

bool Folder::is_open() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

Folder Folder::open(const std::filesystem::path& path) {
  // No delete sharing: while this handle lives the folder cannot be renamed or
  // removed, so its path keeps naming it and no junction can take its place.
  HANDLE h = CreateFileW(win32::native_path(path), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw_last_os_error();
  // Owns the handle from here on, so the throws below do not leak it.
  Handle held(h);
  auto info = tag_info(h);
  // Must precede the directory test, because a link to a directory can carry the directory
  // attribute too.
  if (names_elsewhere(info)) throw links_not_supported();
  if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) throw win32::os_error(ERROR_DIRECTORY);
  return Folder(held.release(), path);
}

Folder Folder::open_folder(const std::filesystem::path& name, bool create) const {
  auto path = path_ / name;
  // An existing entry is accepted whatever its type, and open() sorts it out: if name is a plain
  // file, creation reports ERROR_ALREADY_EXISTS and open() then throws ERROR_DIRECTORY.
  if (create && !CreateDirectoryW(win32::native_path(path), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    throw_last_os_error();
  }
  return open(path);
}

Metadata Folder::entry(const std::filesystem::path& name) const { return symlink_metadata(path_ / name); }

File Folder::open_file(const std::filesystem::path& name, const OpenOptions& options) const {
  // The reparse point itself is opened, never what it names; its attributes are read by the handle.
  File file = win32::open_file(path_ / name, options, FILE_FLAG_OPEN_REPARSE_POINT, FILE_READ_ATTRIBUTES);
  HANDLE h = as_handle(file.native_handle());
  // Every reparse point: none belongs where this opens files.
  if (tag_info(h).FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) throw links_not_supported();
  if (GetFileType(h) != FILE_TYPE_DISK) {
    throw OsError::with_message(ERROR_INVALID_PARAMETER, OsErrorKind::InvalidInput, "Not a regular file");
  }
  return file;
}

TempFile Folder::create_temp_file() const { return platform::create_temp_file(path_); }

void Folder::remove_file(const std::filesystem::path& name) const { platform::remove_file(path_ / name); }

void Folder::rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) const {
  // Without MOVEFILE_COPY_ALLOWED a move never degrades into copy and delete.
  if (!MoveFileExW(win32::native_path(path_ / from), win32::native_path(path_ / to), MOVEFILE_REPLACE_EXISTING)) {
    throw_last_os_error();
  }
}

void Folder::rename_no_replace(const std::filesystem::path& from, const Folder& into,
                               const std::filesystem::path& to) const {
  // With no flags an existing target makes the call fail, as does moving a file to another volume.
  if (!MoveFileExW(win32::native_path(path_ / from), win32::native_path(into.path_ / to), 0)) throw_last_os_error();
}

// False when the name is missing or now belongs to another file; throws when a link sits there.
bool Folder::holds(const std::filesystem::path& name, const File& file) const {
  return same_entry(path_ / name, as_handle(file.native_handle()));
}

// Compares identities, not spelling, so a differently written path to the same folder still
// matches.
bool Folder::is_at(const std::filesystem::path& path) const { return same_entry(path, as_handle(handle_)); }

std::vector<std::filesystem::path> Folder::list() const { return list_directory(path_); }

}  // namespace brisvan::platform

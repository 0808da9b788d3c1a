#include "platform/file.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/win32/file_info.hpp"
#include "platform/win32/native_path.hpp"
#include "platform/win32/open_file.hpp"
#include "platform/win32/os_error.hpp"

namespace brisvan::platform {

using win32::throw_last_os_error;

namespace {

// Other handles may read, write, rename or delete the file while it is open here; exclusion has to
// come from try_lock_exclusive().
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Single ReadFile and WriteFile calls take a DWORD count; 1 GiB keeps well below it.
constexpr std::size_t LARGEST_IO = std::size_t{1} << 30;

HANDLE as_handle(NativeHandle h) { return static_cast<HANDLE>(h); }

// Combinations that ask for nothing sensible are refused as the system would.
void check_options(const OpenOptions& o) {
  bool writes = o.write || o.append;
  if (!o.read && !writes) throw win32::os_error(ERROR_INVALID_PARAMETER);
  if ((o.create || o.create_new || o.truncate) && !writes) throw win32::os_error(ERROR_INVALID_PARAMETER);
  if (o.truncate && o.append) throw win32::os_error(ERROR_INVALID_PARAMETER);
}

// The order of the tests decides: create_new wins over the other two, and create with truncate has
// to be seen before either alone. create by itself maps to OPEN_ALWAYS, which keeps the contents
// of an existing file.
DWORD creation_disposition(const OpenOptions& o) {
  if (o.create_new) return CREATE_NEW;
  if (o.create && o.truncate) return CREATE_ALWAYS;
  if (o.create) return OPEN_ALWAYS;
  if (o.truncate) return TRUNCATE_EXISTING;
  return OPEN_EXISTING;
}

DWORD desired_access(const OpenOptions& o) {
  DWORD access = 0;
  if (o.read) access |= GENERIC_READ;
  // Tested before write, so that append together with write still leaves FILE_WRITE_DATA out.
  if (o.append) {
    // Appending handles may write only at the end.
    access |= FILE_GENERIC_WRITE & ~FILE_WRITE_DATA;
  } else if (o.write) {
    access |= GENERIC_WRITE;
  }
  return access;
}

}  // namespace

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the very file it is meant to keep.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
  }
  return *this;
}

File::~File() { close(); }

File File::open(const std::filesystem::path& path, const OpenOptions& options) {
  return win32::open_file(path, options, 0);
}

File win32::open_file(const std::filesystem::path& path, const OpenOptions& options, unsigned long flags,
                      unsigned long access) {
  check_options(options);
  HANDLE h = CreateFileW(win32::native_path(path), desired_access(options) | access, SHARE_ALL, nullptr,
                         creation_disposition(options), FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw_last_os_error();
  return File::adopt(h);
}

bool File::is_open() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

// Returns how many bytes arrived, which may be fewer than asked for; 0 means the end of the file
// or an empty buffer.
std::size_t File::read(std::span<std::uint8_t> buffer) {
  DWORD count = 0;
  DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), LARGEST_IO));
  if (!ReadFile(as_handle(handle_), buffer.data(), wanted, &count, nullptr)) throw_last_os_error();
  return count;
}

std::size_t File::read_at(std::span<std::uint8_t> buffer, std::uint64_t offset) {
  // On a handle opened for synchronous I/O the offset in OVERLAPPED makes the read
  // positional and ReadFile still waits for it.
  OVERLAPPED at{};
  // The 64-bit offset goes in two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), LARGEST_IO));
  if (!ReadFile(as_handle(handle_), buffer.data(), wanted, &count, &at)) {
    // With an OVERLAPPED, a read starting at or past the end fails with this code, where read()
    // succeeds with a count of 0.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    throw_last_os_error();
  }
  return count;
}

void File::write_all(ByteView bytes) {
  // 2.5 GiB goes out in at least three calls; if a later one throws, the earlier bytes are already
  // written.
  while (!bytes.empty()) {
    DWORD count = 0;
    DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), LARGEST_IO));
    if (!WriteFile(as_handle(handle_), bytes.data(), wanted, &count, nullptr)) {
      throw_last_os_error();
    }
    // A success that wrote nothing would leave the rest as long as before and the loop endless.
    if (count == 0) throw win32::os_error(ERROR_WRITE_FAULT);
    bytes = bytes.subspan(count);
  }
}

void File::seek(std::uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(as_handle(handle_), distance, nullptr, FILE_BEGIN)) throw_last_os_error();
}

std::uint64_t File::size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(as_handle(handle_), &size)) throw_last_os_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

void File::set_len(std::uint64_t length) {
  // Unlike SetEndOfFile, this leaves the file position where it is.
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFileInformationByHandle(as_handle(handle_), FileEndOfFileInfo, &info, sizeof info)) {
    throw_last_os_error();
  }
}

void File::flush_to_disk() {
  if (!FlushFileBuffers(as_handle(handle_))) throw_last_os_error();
}

void File::set_modified_ms(std::int64_t ms_since_1970) {
  std::uint64_t ticks = win32::ms_to_ticks(ms_since_1970);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  if (!SetFileTime(as_handle(handle_), nullptr, nullptr, &time)) throw_last_os_error();
}

std::int64_t File::modified_ms() const {
  FILETIME time;
  if (!GetFileTime(as_handle(handle_), nullptr, nullptr, &time)) throw_last_os_error();
  return win32::ticks_to_ms((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

void File::try_lock_exclusive() {
  // The zeroed offset and the two MAXDWORD length halves cover the file from its first byte;
  // unlock() has to name the same range. A lock held elsewhere fails at once with
  // ERROR_LOCK_VIOLATION, which becomes OsErrorKind::LockHeld.
  OVERLAPPED at_start{};
  if (!LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                  MAXDWORD, MAXDWORD, &at_start)) {
    throw_last_os_error();
  }
}

void File::unlock() {
  OVERLAPPED at_start{};
  if (!UnlockFileEx(as_handle(handle_), 0, MAXDWORD, MAXDWORD, &at_start)) throw_last_os_error();
}

void File::close() {
  if (is_open()) {
    CloseHandle(as_handle(handle_));
    // Makes a second close() harmless, as when the destructor follows an explicit call.
    handle_ = INVALID_HANDLE_VALUE;
  }
}

}  // namespace brisvan::platform

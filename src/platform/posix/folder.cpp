/*
 * Works inside a folder through its held descriptor: the *at calls resolve each name against that
 * descriptor, so a swapped path does not lead them elsewhere. path_ only serves to build the paths
 * of results and error texts. Opens carry O_NOFOLLOW, and the error helpers turn the kernel's
 * refusal of a link into links_not_supported. holds and is_at compare device and inode numbers to
 * tell whether a name still means the object that is open.
 */
#include "platform/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "platform/posix/file_steps.hpp"
#include "platform/posix/native_path.hpp"
#include "platform/posix/stat_kind.hpp"
#include "platform/quoted_path.hpp"
#include "platform/temp_name.hpp"

#ifndef RENAME_NOREPLACE
// For C library headers that lack the name; the value is the Linux kernel's own.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace brisvan::platform {

using posix::native_path;
using posix::retry_eintr;

namespace {

// With O_NOFOLLOW, ELOOP means that the last component is a link.
[[noreturn]] void throw_open_error(int err) {
  if (err == ELOOP) throw links_not_supported();
  throw_errno(err);
}

// O_DIRECTORY is checked before O_NOFOLLOW: a link there gives ENOTDIR.
[[noreturn]] void throw_folder_open_error(int at, const char* name, int err) {
  struct stat st;
  // The look-up only picks which error to throw, after the open has already failed. A link is
  // reported as such, while a plain file under the name keeps its ENOTDIR.
  if (err == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    throw links_not_supported();
  }
  throw_open_error(err);
}

struct stat stat_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw_errno(errno);
  return st;
}

}  // namespace

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Folder::~Folder() { close(); }

void Folder::close() noexcept {
  // The handle is set to -1 as it is closed, so a second call, such as the destructor's after a
  // move, does nothing.
  if (handle_ >= 0) ::close(std::exchange(handle_, -1));
}

bool Folder::is_open() const noexcept { return handle_ >= 0; }

Folder Folder::open(const std::filesystem::path& path) {
  const char* name = native_path(path);
  int fd = retry_eintr([&] { return ::open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) throw_folder_open_error(AT_FDCWD, name, errno);
  return Folder(fd, path);
}

Folder Folder::open_folder(const std::filesystem::path& name, bool create) const {
  const char* n = native_path(name);
  // An existing name is no error yet: the open below decides, taking a folder and refusing a link
  // or a file. This also covers another process making the folder first.
  if (create && ::mkdirat(handle_, n, 0777) != 0 && errno != EEXIST) throw_errno(errno);
  int fd = retry_eintr([&] { return ::openat(handle_, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) throw_folder_open_error(handle_, n, errno);
  return Folder(fd, path_ / name);
}

Metadata Folder::entry(const std::filesystem::path& name) const {
  struct stat st;
  if (::fstatat(handle_, native_path(name), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A default Metadata has the kind Missing.
    if (errno == ENOENT) return {};
    throw_errno(errno);
  }
  return posix::metadata_of(st);
}

File Folder::open_file(const std::filesystem::path& name, const OpenOptions& options) const {
  // O_NONBLOCK: opening a FIFO planted under the name must not wait for a writer.
  int flags = posix::open_flags(options) | O_NOFOLLOW | O_NONBLOCK;
  int fd = retry_eintr([&] { return ::openat(handle_, native_path(name), flags, 0666); });
  if (fd < 0) throw_open_error(errno);
  // The File owns the descriptor before the checks, so a throw from them closes it.
  File file = File::adopt(fd);
  if (!S_ISREG(stat_of(fd).st_mode)) {
    throw OsError::with_message(EINVAL, OsErrorKind::InvalidInput, "Not a regular file");
  }
  // F_SETFL replaces the status flags as a whole. Masking with O_APPEND drops O_NONBLOCK, which
  // was wanted for the open only, and keeps append mode where it was asked for.
  if (::fcntl(fd, F_SETFL, flags & O_APPEND) != 0) throw_errno(errno);
  return file;
}

TempFile Folder::create_temp_file() const {
  for (std::size_t attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
    std::filesystem::path name = random_temp_name();
    // 0600 as for every temporary file: they carry credentials before the rename.
    int fd = retry_eintr([&] {
      return ::openat(handle_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd >= 0) return TempFile{File::adopt(fd), path_ / name};
    int err = errno;
    // O_EXCL makes a taken name fail instead of opening someone else's file, so another random
    // name is tried. Other errors would come back with each name and end the loop at once.
    if (err == EEXIST) continue;
    OsError os = os_error_from_errno(err);
    throw OsError::with_message(os.code(), os.kind(), os.message() + " at path " + quoted_path(path_ / name));
  }
  throw OsError::with_message(EEXIST, OsErrorKind::AlreadyExists,
                              "too many temporary files exist at path " + quoted_path(path_));
}

void Folder::remove_file(const std::filesystem::path& name) const {
  // With flags 0 a folder under the name is not removed but reported as an error.
  if (::unlinkat(handle_, native_path(name), 0) != 0) throw_errno(errno);
}

void Folder::rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (::renameat(handle_, native_path(from), handle_, native_path(to)) != 0) throw_errno(errno);
}

void Folder::rename_no_replace(const std::filesystem::path& from, const Folder& into,
                               const std::filesystem::path& to) const {
  const char* a = native_path(from);
  const char* b = native_path(to);
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, handle_, a, into.handle_, b, RENAME_NOREPLACE) == 0) return;
  // EINVAL and ENOSYS: the file system or the kernel lacks the flag.
  if (errno != EINVAL && errno != ENOSYS) throw_errno(errno);
#endif
  // A new name fails when the target exists, which keeps the check and the move one step.
  if (::linkat(handle_, a, into.handle_, b, 0) != 0) throw_errno(errno);
  // Between the two calls the file has both names. If the old one cannot be removed, the new one
  // is taken back, so that a failed move does not leave the file in both folders.
  if (::unlinkat(handle_, a, 0) != 0) {
    // Saved first, since the clean-up call may overwrite errno.
    int err = errno;
    ::unlinkat(into.handle_, b, 0);
    throw_errno(err);
  }
}

bool Folder::holds(const std::filesystem::path& name, const File& file) const {
  struct stat st;
  if (::fstatat(handle_, native_path(name), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw_errno(errno);
  }
  if (S_ISLNK(st.st_mode)) throw links_not_supported();
  struct stat open = stat_of(file.native_handle());
  // Inode numbers are unique only within one file system, so the device must match too. Another
  // hard link to the open file counts as the same file.
  return st.st_dev == open.st_dev && st.st_ino == open.st_ino;
}

bool Folder::is_at(const std::filesystem::path& path) const {
  struct stat st;
  if (::lstat(native_path(path), &st) != 0) {
    // The path, or a folder on the way to it, is gone or no longer a folder, so it cannot name
    // this one: an answer, not a failure.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw_errno(errno);
  }
  if (S_ISLNK(st.st_mode)) throw links_not_supported();
  struct stat held = stat_of(handle_);
  return st.st_dev == held.st_dev && st.st_ino == held.st_ino;
}

std::vector<std::filesystem::path> Folder::list() const {
  // fdopendir takes the descriptor it is given; this one stays ours.
  int fd = retry_eintr([&] { return ::openat(handle_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) throw_errno(errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    throw_errno(err);
  }
  // read_names closes dir, and fd with it.
  return posix::read_names(dir);
}

}  // namespace brisvan::platform

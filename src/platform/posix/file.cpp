/*
 * Keeps an open file as a POSIX descriptor, where -1 means that none is held. Opening first turns
 * the options into open(2) flags, and the descriptor then belongs to a single File, which hands it
 * on by move and gives it back in close or the destructor. read and write_all go on from the
 * position that the descriptor keeps and seek sets, while read_at brings its own offset. Failed
 * system calls are thrown from errno, except a close in the destructor or in a move assignment.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/error.hpp"
#include "platform/posix/file_steps.hpp"
#include "platform/posix/native_path.hpp"
#include "platform/posix/time_ms.hpp"

namespace brisvan::platform {

using posix::native_path;
using posix::retry_eintr;
using posix::to_ms;

int posix::open_flags(const OpenOptions& o) {
  // The same combinations as the Windows side accepts: some access is needed,
  // and creating or truncating needs write access.
  bool writes = o.write || o.append;
  if (!o.read && !writes) throw_errno(EINVAL);
  if ((o.create || o.create_new || o.truncate) && !writes) throw_errno(EINVAL);
  if (o.truncate && o.append) throw_errno(EINVAL);
  int flags = O_CLOEXEC;
  // The access modes are values of one field, not bits to combine, so reading and writing together
  // needs O_RDWR.
  flags |= o.read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (o.append) flags |= O_APPEND;
  // create_new wins when create is set too, so an existing file still fails with EEXIST.
  if (o.create_new) {
    flags |= O_CREAT | O_EXCL;
  } else if (o.create) {
    flags |= O_CREAT;
  }
  if (o.truncate) flags |= O_TRUNC;
  return flags;
}

// The source is left at -1, so its destructor closes nothing.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Without this the descriptor held so far would leak; its error is dropped, as a noexcept move
    // cannot report it.
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::close(handle_);
}

File File::open(const std::filesystem::path& path, const OpenOptions& options) {
  const char* name = native_path(path);
  int flags = posix::open_flags(options);
  // The mode counts only when the file is made, and the process's umask takes bits away from it.
  int fd = retry_eintr([&] { return ::open(name, flags, 0666); });
  if (fd < 0) throw_errno(errno);
  return File(fd);
}

bool File::is_open() const noexcept { return handle_ >= 0; }

std::size_t File::read(std::span<std::uint8_t> buffer) {
  ssize_t n = retry_eintr([&] { return ::read(handle_, buffer.data(), buffer.size()); });
  if (n < 0) throw_errno(errno);
  return static_cast<std::size_t>(n);
}

std::size_t File::read_at(std::span<std::uint8_t> buffer, std::uint64_t offset) {
  // off_t is signed, so a larger offset would turn negative in the cast.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) throw_errno(EINVAL);
  ssize_t n = retry_eintr(
      [&] { return ::pread(handle_, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
  if (n < 0) throw_errno(errno);
  return static_cast<std::size_t>(n);
}

void File::write_all(ByteView bytes) {
  while (!bytes.empty()) {
    ssize_t n = retry_eintr([&] { return ::write(handle_, bytes.data(), bytes.size()); });
    if (n < 0) throw_errno(errno);
    if (n == 0) throw_errno(EIO);  // no progress would loop for ever
    // write may take fewer bytes than it was given: of 10 bytes with 4 written, the next round
    // sends the remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

void File::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) throw_errno(EINVAL);
  if (::lseek(handle_, static_cast<off_t>(offset), SEEK_SET) < 0) throw_errno(errno);
}

std::uint64_t File::size() const {
  struct stat st;
  if (::fstat(handle_, &st) != 0) throw_errno(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

void File::set_len(std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(INT64_MAX)) throw_errno(EINVAL);
  if (retry_eintr([&] { return ::ftruncate(handle_, static_cast<off_t>(length)); }) != 0) throw_errno(errno);
}

void File::flush_to_disk() {
  if (retry_eintr([&] { return ::fsync(handle_); }) != 0) throw_errno(errno);
}

void File::set_modified_ms(std::int64_t ms_since_1970) {
  std::int64_t seconds = ms_since_1970 / 1000;
  std::int64_t rest = ms_since_1970 % 1000;
  // Division rounds toward zero, but tv_nsec must not be negative. For -1 ms, seconds is 0 and
  // rest is -1; they become -1 and 999, that is 999000000 ns after second -1.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(rest * 1000000);
  if (::futimens(handle_, times) != 0) throw_errno(errno);
}

std::int64_t File::modified_ms() const {
  struct stat st;
  if (::fstat(handle_, &st) != 0) throw_errno(errno);
  return to_ms(st.st_mtim);
}

void File::try_lock_exclusive() {
  // flock belongs to the open file description, so a second open of the same file
  // in this process is refused too, as on Windows.
  if (retry_eintr([&] { return ::flock(handle_, LOCK_EX | LOCK_NB); }) != 0) throw_errno(errno);
}

void File::unlock() {
  if (retry_eintr([&] { return ::flock(handle_, LOCK_UN); }) != 0) throw_errno(errno);
}

void File::close() {
  if (handle_ < 0) return;
  // The handle is cleared before the call, so that the destructor does not close the number again
  // after a throw, when another open may already have been given it.
  int fd = std::exchange(handle_, -1);
  // The descriptor is gone even when close reports EINTR; never close it twice.
  if (::close(fd) != 0 && errno != EINTR) throw_errno(errno);
}

}  // namespace brisvan::platform

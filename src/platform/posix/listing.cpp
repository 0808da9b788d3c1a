/*
 * Walks a folder with readdir and asks statx for the kind and times of each name, relative to the
 * open folder, so renaming the folder meanwhile does no harm. The time reported is the earlier of
 * birth and last write. That is why set_listed_creation_time can give a new file an older place by
 * setting its last-write time.
 */
#include "platform/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.hpp"
#include "platform/posix/native_path.hpp"

namespace brisvan::platform {

namespace {

// Closes the stream on every way out, exceptions included; a copy would close it twice.
class Directory {
 public:
  explicit Directory(const char* name) : dir_(::opendir(name)) {}
  ~Directory() {
    if (dir_) ::closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

EntryKind kind_of(std::uint16_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

std::int64_t to_ns(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::vector<ListedEntry> list_folder_entries(const std::filesystem::path& folder) {
  Directory dir(posix::native_path(folder));
  if (!dir.get()) throw_errno(errno);
  // Belongs to the stream and is closed with it, so it must not be closed separately.
  int fd = ::dirfd(dir.get());
  std::vector<ListedEntry> entries;
  for (;;) {
    // Cleared on each turn, or the ENOENT of a skipped entry would pass for a readdir error at the
    // end.
    errno = 0;
    struct dirent* e = ::readdir(dir.get());
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct statx st;
    if (::statx(fd, e->d_name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_BTIME | STATX_MTIME,
                &st) != 0) {
      if (errno == ENOENT) continue;
      throw_errno(errno);
    }
    ListedEntry entry;
    entry.name = e->d_name;
    entry.kind = kind_of(st.stx_mode);
    entry.created_ns = to_ns(st.stx_mtime);
    // The mask says whether a birth time was delivered. Born at 500 and last written at 300 gives
    // 300.
    if (st.stx_mask & STATX_BTIME) entry.created_ns = std::min(entry.created_ns, to_ns(st.stx_btime));
    entries.push_back(std::move(entry));
  }
  if (errno != 0) throw_errno(errno);
  return entries;
}

void set_listed_creation_time(const std::filesystem::path& file, std::int64_t created_ns) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  // Floor division, so that a time before 1970 keeps a nanosecond part in range.
  std::int64_t seconds = created_ns / 1'000'000'000;
  // For -1 this is -1 with 0 seconds, which becomes 999,999,999 with -1 seconds.
  std::int64_t rest = created_ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(rest);
  if (::utimensat(AT_FDCWD, posix::native_path(file), times, AT_SYMLINK_NOFOLLOW) != 0) throw_errno(errno);
}

}  // namespace brisvan::platform

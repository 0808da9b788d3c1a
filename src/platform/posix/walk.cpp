/*
 * Walks a folder tree depth first through open directory descriptors. walk_directory opens the
 * root, and walk_folder lists one folder, hands each entry to visit and recurses into subfolders.
 * Entries are examined and opened relative to their parent's descriptor, so renaming a parent
 * during the walk does not redirect it. Each level keeps its descriptor open until its subtree is
 * done, so depth costs descriptors as well as stack.
 */
#include "platform/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/native_path.hpp"
#include "platform/posix/stat_kind.hpp"

namespace brisvan::platform {

namespace {

[[noreturn]] void fail(int err, const std::filesystem::path& where) {
  throw WalkError(os_error_from_errno(err), where);
}

class Directory {
 public:
  // Takes ownership of fd even on failure: it is closed here, and errno is restored because close
  // may change it.
  explicit Directory(int fd) : dir_(::fdopendir(fd)) {
    if (!dir_) {
      int err = errno;
      ::close(fd);
      errno = err;
    }
  }
  ~Directory() {
    if (dir_) ::closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  bool ok() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }
  // The next entry other than "." and "..", nullptr at the end; errno is set on failure.
  struct dirent* next() {
    for (;;) {
      // readdir returns null both at the end and on an error; only a cleared errno tells them
      // apart.
      errno = 0;
      struct dirent* e = ::readdir(dir_);
      if (!e) return nullptr;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      return e;
    }
  }

 private:
  DIR* dir_;
};

// O_NOFOLLOW: a folder swapped for a link between listing and opening is refused
// rather than followed.
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void walk_folder(int fd, const std::filesystem::path& root, const std::filesystem::path& relative, int depth,
                 const std::function<WalkAction(const WalkEntry&)>& visit) {
  Directory dir(fd);
  // Joining an empty relative path would add a trailing separator to root in error texts.
  const std::filesystem::path folder = relative.empty() ? root : root / relative;
  if (!dir.ok()) fail(errno, folder);
  while (struct dirent* e = dir.next()) {
    WalkEntry entry;
    entry.relative = relative / e->d_name;
    entry.path = root / entry.relative;
    entry.depth = depth;
    struct stat st;
    if (::fstatat(dir.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since it was listed
      fail(errno, entry.path);
    }
    Metadata md = posix::metadata_of(st);
    entry.kind = md.kind;
    entry.size = md.size;
    entry.modified_ms = md.modified_ms;
    // The visitor runs before the folder is opened, so a skipped folder needs no read permission.
    // For entries other than folders both actions mean the same.
    if (visit(entry) == WalkAction::SkipSubtree || entry.kind != EntryKind::Folder) continue;
    int child = posix::retry_eintr([&] { return ::openat(dir.fd(), e->d_name, DIR_FLAGS); });
    if (child < 0) fail(errno, entry.path);
    // The child descriptor now belongs to the callee's Directory.
    walk_folder(child, root, entry.relative, depth + 1, visit);
  }
  // Still holds the errno of the last next() call, as nothing runs between the loop's end and this
  // check.
  if (errno != 0) fail(errno, folder);
}

}  // namespace

void walk_directory(const std::filesystem::path& root,
                    const std::function<WalkAction(const WalkEntry&)>& visit) {
  const char* name = posix::native_path(root);
  int fd = posix::retry_eintr([&] { return ::open(name, DIR_FLAGS); });
  if (fd < 0) fail(errno, root);
  walk_folder(fd, root, {}, 1, visit);
}

}  // namespace brisvan::platform

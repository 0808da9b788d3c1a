/*
 * Wraps path-based file system calls so that failures are thrown from errno, save in
 * remove_file_quietly, which drops them. It also holds the directory reading loop that the folder
 * code shares: read_names takes over an open DIR and closes it on each way out. Where a folder is
 * to be made, EEXIST is checked again with is_folder, since it is also what a plain file under
 * that name gives.
 */
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.hpp"
#include "platform/posix/file_steps.hpp"
#include "platform/posix/native_path.hpp"

namespace brisvan::platform {

namespace {

// Follows links, like mkdir -p: a state folder under a linked home folder is fine.
bool is_folder(const char* name) {
  struct stat st;
  return ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void create_directory_all(const std::filesystem::path& path) {
  const char* name = posix::native_path(path);
  if (path.empty()) throw_errno(ENOENT);
  // The full path is tried first, and parents are made only on ENOENT. For a/b/c where only a
  // exists, this fails, the call for a/b makes that folder, and the mkdir at the end makes c.
  if (::mkdir(name, 0777) == 0) return;
  int err = errno;
  if (err == EEXIST) {
    if (is_folder(name)) return;
    throw_errno(EEXIST);
  }
  if (err != ENOENT) throw_errno(err);
  std::filesystem::path parent = path.parent_path();
  // Ends the recursion: a relative single name has an empty parent, and the root is its own
  // parent.
  if (parent.empty() || parent == path) throw_errno(err);
  create_directory_all(parent);
  // Another process may have made it meanwhile; that is success too.
  if (::mkdir(name, 0777) != 0 && !(errno == EEXIST && is_folder(name))) throw_errno(errno);
}

bool create_directory(const std::filesystem::path& path) {
  const char* name = posix::native_path(path);
  if (::mkdir(name, 0777) == 0) return true;
  int err = errno;
  if (err == EEXIST && is_folder(name)) return false;
  throw_errno(err);
}

void remove_file(const std::filesystem::path& path) {
  if (::unlink(posix::native_path(path)) != 0) throw_errno(errno);
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
  const auto& text = path.native();
  // c_str would end at the zero byte, and unlink would then remove a different, shorter path.
  if (text.find('\0') != std::string::npos) return;
  ::unlink(text.c_str());
}

std::vector<std::filesystem::path> posix::read_names(DIR* dir) {
  std::vector<std::filesystem::path> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared in each round because the calls in between may set it.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    try {
      // Building the path may run out of memory, and dir must be closed then too.
      names.emplace_back(e->d_name);
    } catch (...) {
      ::closedir(dir);
      throw;
    }
  }
  // Taken before closedir, which may change errno.
  int err = errno;
  ::closedir(dir);
  if (err != 0) throw_errno(err);
  return names;
}

std::vector<std::filesystem::path> list_directory(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(posix::native_path(folder));
  if (!dir) throw_errno(errno);
  return posix::read_names(dir);
}

void copy_file_in_place(const std::filesystem::path& from, const std::filesystem::path& target) {
  int in = posix::retry_eintr([&] { return ::open(posix::native_path(from), O_RDONLY | O_CLOEXEC); });
  if (in < 0) throw_errno(errno);
  // Closes its descriptor on each way out, the throws below included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } close_in{in};
  struct stat st;
  if (::fstat(in, &st) != 0) throw_errno(errno);
  // O_TRUNC on a program being run fails with ETXTBSY, as Windows refuses it.
  int out = posix::retry_eintr([&] {
    return ::open(posix::native_path(target), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  });
  if (out < 0) throw_errno(errno);
  Closer close_out{out};
  char buffer[65536];
  for (;;) {
    ssize_t n = posix::retry_eintr([&] { return ::read(in, buffer, sizeof buffer); });
    if (n < 0) throw_errno(errno);
    if (n == 0) break;
    // write may take only a part: with 65536 bytes read and 40000 written, the next round sends
    // the 25536 from buffer + 40000 on.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = posix::retry_eintr([&] { return ::write(out, buffer + done, static_cast<std::size_t>(n - done)); });
      if (w < 0) throw_errno(errno);
      done += w;
    }
  }
  // An existing target keeps its old bits otherwise.
  if (::fchmod(out, st.st_mode & 07777) != 0) throw_errno(errno);
}

}  // namespace brisvan::platform

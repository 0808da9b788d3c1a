#include "platform/fs.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.hpp"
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
  if (::mkdir(name, 0777) == 0) return;
  int err = errno;
  if (err == EEXIST) {
    if (is_folder(name)) return;
    throw_errno(EEXIST);
  }
  if (err != ENOENT) throw_errno(err);
  std::filesystem::path parent = path.parent_path();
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
  if (text.find('\0') != std::string::npos) return;
  ::unlink(text.c_str());
}

std::vector<std::filesystem::path> list_directory(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(posix::native_path(folder));
  if (!dir) throw_errno(errno);
  std::vector<std::filesystem::path> names;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    try {
      names.emplace_back(e->d_name);
    } catch (...) {
      ::closedir(dir);
      throw;
    }
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) throw_errno(err);
  return names;
}

}  // namespace brisvan::platform

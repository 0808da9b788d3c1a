/*
 * Creates, lists, copies and removes files and folders by path with single Win32 calls. Paths pass
 * through native_path(), which throws on an embedded NUL, except in the quiet removal, which makes
 * that check itself. Failures are thrown with the system's error code, again except there.
 */
#include "platform/fs.hpp"

#include <windows.h>

#include "platform/win32/native_path.hpp"
#include "platform/win32/os_error.hpp"

namespace brisvan::platform {

namespace {

// False also when the attributes cannot be read, so a false answer does not prove that the path is
// free.
bool is_folder(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(win32::native_path(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool create_directory(const std::filesystem::path& path) {
  if (CreateDirectoryW(win32::native_path(path), nullptr)) return true;
  DWORD error = GetLastError();
  // An existing folder is an ordinary false, but a file of that name is still an error.
  if (error == ERROR_ALREADY_EXISTS && is_folder(path)) return false;
  throw win32::os_error(error);
}

void create_directory_all(const std::filesystem::path& path) {
  if (path.empty() || is_folder(path)) return;
  // Parents are made first: with only a present, a\b\c creates a\b and then a\b\c. The recursion
  // stops at the first folder that exists.
  std::filesystem::path parent = path.parent_path();
  // A drive or share root has itself as parent.
  if (!parent.empty() && parent != path) platform::create_directory_all(parent);
  platform::create_directory(path);
}

void remove_file(const std::filesystem::path& path) {
  if (!DeleteFileW(win32::native_path(path))) win32::throw_last_os_error();
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
  const auto& text = path.native();
  // native_path() would throw out of this noexcept function, and a path cut at the NUL could
  // delete a different file.
  if (text.find(L'\0') != std::wstring::npos) return;
  DeleteFileW(text.c_str());
}

std::vector<std::filesystem::path> list_directory(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> names;
  WIN32_FIND_DATAW data;
  // Called for its check alone, before the wildcard is added.
  win32::native_path(folder);
  std::filesystem::path pattern = folder / L"*";
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return names;  // an empty volume root
    throw win32::os_error(error);
  }
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
    if (!FindNextFileW(find, &data)) {
      error = GetLastError();
      break;
    }
  }
  FindClose(find);
  // Running out of entries is the normal end; another code throws instead of passing off a partial
  // list as whole.
  if (error != ERROR_NO_MORE_FILES) throw win32::os_error(error);
  return names;
}

void copy_file_in_place(const std::filesystem::path& from, const std::filesystem::path& target) {
  // CopyFileW writes into an existing target, which a running program keeps open.
  if (!CopyFileW(win32::native_path(from), win32::native_path(target), FALSE)) win32::throw_last_os_error();
}

}  // namespace brisvan::platform

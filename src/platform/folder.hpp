#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "platform/metadata.hpp"
#include "platform/temp_file.hpp"

namespace brisvan::platform {

// The error for a link, junction or other reparse point met where none may be.
inline constexpr std::string_view LINKS_NOT_SUPPORTED = "Links are not supported";
// An OsError of kind InvalidInput with that text.
OsError links_not_supported();

// A folder held open for as long as the value lives, so that what is done in it
// stays in it even when its path, or a name in it, is swapped for a link
// meanwhile. Names are single components, never followed when they are links.
// POSIX works through the folder's descriptor (openat, renameat, ...). On
// Windows the handle is opened without delete sharing, so that the folder can be
// neither renamed nor removed while it is held, and names are reached through
// its path with the reparse point itself opened. Safe to use from several
// threads at once.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // The folder at path; a link there is refused (the components before it are
  // the caller's to trust).
  static Folder open(const std::filesystem::path& path);

  // The folder `name` inside this one, made first when missing and create is set.
  Folder open_folder(const std::filesystem::path& name, bool create) const;
  // Metadata of the entry `name` itself (EntryKind::Missing when absent).
  Metadata entry(const std::filesystem::path& name) const;
  // Opens the file `name`: a link there is refused, so is anything but a
  // regular file, checked by the handle that was opened.
  File open_file(const std::filesystem::path& name, const OpenOptions& options) const;
  // create_temp_file inside this folder.
  TempFile create_temp_file() const;
  void remove_file(const std::filesystem::path& name) const;
  // Renames `from` over `to`, both in this folder, replacing `to`.
  void rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Renames `from` of this folder to `to` in folder `into` unless `to` exists
  // there (OsErrorKind::AlreadyExists), in one step.
  void rename_no_replace(const std::filesystem::path& from, const Folder& into,
                         const std::filesystem::path& to) const;
  // Whether the entry `name` is the very file that `file` has open.
  bool holds(const std::filesystem::path& name, const File& file) const;
  // Whether path still names this folder; a link there is refused.
  bool is_at(const std::filesystem::path& path) const;
  // Names inside, without "." and "..", in no particular order.
  std::vector<std::filesystem::path> list() const;

  bool is_open() const noexcept;
  // The path it was opened by.
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  Folder(NativeHandle handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void close() noexcept;
#ifdef _WIN32
  NativeHandle handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
#else
  NativeHandle handle_ = -1;
#endif
  std::filesystem::path path_;
};

}  // namespace brisvan::platform

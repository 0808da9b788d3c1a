#include "platform/atomic_write.hpp"

#include "base/error.hpp"
#include "platform/fs.hpp"
#include "platform/metadata.hpp"
#include "platform/quoted_path.hpp"
#include "platform/rename.hpp"
#include "platform/temp_file.hpp"

namespace brisvan::platform {
namespace {

std::filesystem::path parent_of(const std::filesystem::path& target) {
  // A root, a drive alone or an empty path names no file to put beside.
  if (target.empty() || !target.has_filename()) throw Error("Missing parent directory");
  auto parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Where the temporary file is made, removed and renamed into place.
struct Place {
  std::function<TempFile()> create;
  std::function<void(const TempFile&)> remove_quietly;
  std::function<void(const TempFile&)> rename_into_place;
};

// Removes the temporary file unless it was renamed into place.
struct TempGuard {
  const Place& place;
  TempFile& temp;
  bool keep = false;
  ~TempGuard() {
    if (keep) return;
    if (temp.file.is_open()) {
      try {
        temp.file.close();
      } catch (...) {
      }
    }
    place.remove_quietly(temp);
  }
};

void write_through(const Place& place, const std::function<void(File&)>& fill) {
  auto temp = place.create();
  TempGuard guard{place, temp};
  try {
    fill(temp.file);
  } catch (const OsError& e) {
    throw OsError::with_message(e.code(), e.kind(), e.message() + " at path " + quoted_path(temp.path));
  }
  temp.file.flush_to_disk();
  try {
    place.rename_into_place(temp);
  } catch (const OsError& e) {
    // The kind stays on the outer error, so callers need not look down the chain.
    throw OsError::with_message(e.code(), e.kind(), "failed to persist temporary file: " + e.message(),
                                std::current_exception());
  }
  guard.keep = true;
  temp.file.close();
}

bool is_name_char(wchar_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_leftover(EntryKind kind) { return kind == EntryKind::File || kind == EntryKind::Link; }

}  // namespace

void write_file_atomically(const std::filesystem::path& target, ByteView content) {
  write_file_atomically_with(target, [&](File& file) { file.write_all(content); });
}

void write_file_atomically_with(const std::filesystem::path& target,
                                const std::function<void(File&)>& fill) {
  const auto parent = parent_of(target);
  const Place place{[&] { return create_temp_file(parent); },
                    [](const TempFile& temp) { remove_file_quietly(temp.path); },
                    [&](const TempFile& temp) { rename_replace(temp.path, target); }};
  write_through(place, fill);
}

void write_file_atomically(const Folder& folder, const std::filesystem::path& name, ByteView content) {
  write_file_atomically_with(folder, name, [&](File& file) { file.write_all(content); });
}

void write_file_atomically_with(const Folder& folder, const std::filesystem::path& name,
                                const std::function<void(File&)>& fill) {
  const Place place{[&] { return folder.create_temp_file(); },
                    [&](const TempFile& temp) {
                      try {
                        folder.remove_file(temp.path.filename());
                      } catch (...) {
                      }
                    },
                    [&](const TempFile& temp) { folder.rename_replace(temp.path.filename(), name); }};
  write_through(place, fill);
}

bool is_temp_file_name(const std::filesystem::path& name) {
  const auto& text = name.native();
  if (text.size() != 4 + TEMP_NAME_RANDOM_CHARS) return false;
  if (text[0] != '.' || text[1] != 't' || text[2] != 'm' || text[3] != 'p') return false;
  for (std::size_t i = 4; i < text.size(); ++i) {
    if (!is_name_char(static_cast<wchar_t>(text[i]))) return false;
  }
  return true;
}

void remove_leftover_temp_files(const Folder& folder, const std::function<void(const std::exception&)>& failed) {
  try {
    for (const auto& name : folder.list()) {
      if (!is_temp_file_name(name)) continue;
      try {
        if (is_leftover(folder.entry(name).kind)) folder.remove_file(name);
      } catch (const std::exception&) {
        failed(Error::chained("Could not remove the leftover file " + quoted_path(folder.path() / name)));
      }
    }
  } catch (const std::exception&) {
    failed(Error::chained("Could not look for leftover files in " + quoted_path(folder.path())));
  }
}

void remove_leftover_temp_files(const std::filesystem::path& folder,
                                const std::function<void(const std::exception&)>& failed) {
  try {
    for (const auto& name : list_directory(folder)) {
      if (!is_temp_file_name(name)) continue;
      const auto path = folder / name;
      try {
        if (is_leftover(symlink_metadata(path).kind)) remove_file(path);
      } catch (const std::exception&) {
        failed(Error::chained("Could not remove the leftover file " + quoted_path(path)));
      }
    }
  } catch (const std::exception&) {
    failed(Error::chained("Could not look for leftover files in " + quoted_path(folder)));
  }
}

}  // namespace brisvan::platform

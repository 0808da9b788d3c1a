/*
 * Writes new content to a temporary file in the target's own directory, flushes it and renames it
 * over the target. A guard removes the temporary file when a step up to and including the rename
 * throws.
 */
#include "transfer/atomic_write.hpp"

#include "base/error.hpp"
#include "platform/fs.hpp"
#include "platform/quoted_path.hpp"
#include "platform/rename.hpp"
#include "platform/temp_file.hpp"

namespace brisvan::transfer {
namespace {

std::filesystem::path parent_of(const std::filesystem::path& target) {
  if (target.empty() || !target.has_filename()) throw Error("Missing parent directory");
  auto parent = target.parent_path();
  // A bare name such as a.txt has an empty parent and means the current directory.
  if (parent.empty()) return ".";
  return parent;
}

// Removes the temporary file unless it was renamed into place.
struct TempGuard {
  platform::TempFile& temp;
  bool keep = false;
  ~TempGuard() {
    if (keep) return;
    if (temp.file.is_open()) {
      // An exception must not leave the destructor, which may already be running because of
      // another one.
      try {
        temp.file.close();
      } catch (...) {
      }
    }
    platform::remove_file_quietly(temp.path);
  }
};

}  // namespace

void write_file_atomically(const std::filesystem::path& target, ByteView content) {
  write_file_atomically_with(target, [&](platform::File& file) { file.write_all(content); });
}

void write_file_atomically_with(const std::filesystem::path& target,
                                const std::function<void(platform::File&)>& fill) {
  auto parent = parent_of(target);
  auto temp = platform::create_temp_file(parent);
  TempGuard guard{temp};
  try {
    fill(temp.file);
  } catch (const OsError& e) {
    throw OsError::with_message(e.code(), e.kind(),
                                e.message() + " at path " + platform::quoted_path(temp.path));
  }
  // Must precede the rename, or a crash could leave the target's name on data that never reached
  // the disk.
  temp.file.flush_to_disk();
  try {
    platform::rename_replace(temp.path, target);
  } catch (const OsError& e) {
    throw OsError::with_message(e.code(), e.kind(),
                                "failed to persist temporary file: " + e.message());
  }
  // Set before close(), since the temporary name is already gone if that throws.
  guard.keep = true;
  temp.file.close();
}

}  // namespace brisvan::transfer

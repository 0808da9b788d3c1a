#include "platform/atomic_write.hpp"

#include "base/error.hpp"
#include "platform/fs.hpp"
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

// Removes the temporary file unless it was renamed into place.
struct TempGuard {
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
    remove_file_quietly(temp.path);
  }
};

}  // namespace

void write_file_atomically(const std::filesystem::path& target, ByteView content) {
  write_file_atomically_with(target, [&](File& file) { file.write_all(content); });
}

void write_file_atomically_with(const std::filesystem::path& target,
                                const std::function<void(File&)>& fill) {
  auto temp = create_temp_file(parent_of(target));
  TempGuard guard{temp};
  try {
    fill(temp.file);
  } catch (const OsError& e) {
    throw OsError::with_message(e.code(), e.kind(), e.message() + " at path " + quoted_path(temp.path));
  }
  temp.file.flush_to_disk();
  try {
    rename_replace(temp.path, target);
  } catch (const OsError& e) {
    // The kind stays on the outer error, so callers need not look down the chain.
    throw OsError::with_message(e.code(), e.kind(), "failed to persist temporary file: " + e.message(),
                                std::current_exception());
  }
  guard.keep = true;
  temp.file.close();
}

}  // namespace brisvan::platform

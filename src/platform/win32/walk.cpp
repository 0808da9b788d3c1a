/*
 * Walks a folder tree depth first and calls a visitor for each entry, a folder coming before its
 * contents. walk_directory checks the root, then keeps a stack of open listings: next_entry reads
 * from the top one, a folder the visitor accepts is pushed by open_level, and a finished listing
 * is popped. Errors from the path checks and listings leave as WalkError with the path concerned,
 * which ends the whole walk.
 */
#include "platform/walk.hpp"

#include <windows.h>

#include <vector>

#include "platform/metadata.hpp"
#include "platform/win32/file_info.hpp"
#include "platform/win32/native_path.hpp"
#include "platform/win32/os_error.hpp"

namespace brisvan::platform {

namespace {

[[noreturn]] void fail(DWORD error, const std::filesystem::path& where) {
  throw WalkError(win32::os_error(error), where);
}

// Owns one search handle. Moving empties the source, so when the stack grows and relocates its
// levels, no handle is closed twice.
class FindHandle {
 public:
  explicit FindHandle(HANDLE h) : h_(h) {}
  FindHandle(FindHandle&& other) noexcept : h_(other.h_) { other.h_ = INVALID_HANDLE_VALUE; }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  FindHandle& operator=(FindHandle&&) = delete;
  ~FindHandle() {
    if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// One folder being listed; the walk keeps a stack of them instead of recursing, so
// deep trees cannot run out of stack.
struct Level {
  FindHandle find;
  std::filesystem::path folder;
  std::filesystem::path relative;
  int depth;
  WIN32_FIND_DATAW pending;  // the entry FindFirstFileExW already returned
  bool has_pending;
};

bool is_dot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// An empty listing (ERROR_FILE_NOT_FOUND, only seen at volume roots) gives an
// invalid handle and no pending entry.
Level open_level(const std::filesystem::path& folder, const std::filesystem::path& relative,
                 int depth) {
  WIN32_FIND_DATAW data;
  std::filesystem::path pattern = folder / L"*";
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    // Read before any other call can overwrite the thread's last error.
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) fail(error, folder);
    return Level{FindHandle(h), folder, relative, depth, {}, false};
  }
  return Level{FindHandle(h), folder, relative, depth, data, true};
}

// Hands out the entry that came with the opening call first, then asks for more. False means the
// listing is finished; other failures throw.
bool next_entry(Level& level, WIN32_FIND_DATAW& out) {
  if (level.has_pending) {
    out = level.pending;
    level.has_pending = false;
    return true;
  }
  // An empty listing has no handle to ask.
  if (level.find.get() == INVALID_HANDLE_VALUE) return false;
  if (FindNextFileW(level.find.get(), &out)) return true;
  DWORD error = GetLastError();
  if (error == ERROR_NO_MORE_FILES) return false;
  fail(error, level.folder);
}

void check_root(const std::filesystem::path& root) {
  Metadata meta;
  try {
    meta = symlink_metadata(root);
  } catch (const OsError& e) {
    throw WalkError(e, root);
  }
  if (meta.kind == EntryKind::Missing) fail(ERROR_PATH_NOT_FOUND, root);
  // Listing a link would list its target.
  if (meta.kind == EntryKind::Link) fail(ERROR_CANT_RESOLVE_FILENAME, root);
  if (meta.kind != EntryKind::Folder) fail(ERROR_DIRECTORY, root);
}

}  // namespace

void walk_directory(const std::filesystem::path& root,
                    const std::function<WalkAction(const WalkEntry&)>& visit) {
  try {
    // Called only for its error, which is rethrown with the root attached.
    win32::native_path(root);
  } catch (const OsError& e) {
    throw WalkError(e, root);
  }
  check_root(root);
  std::vector<Level> stack;
  // The root's relative path is empty and its children have depth 1: for root C:\x, the file
  // C:\x\a\b is reported as a\b with depth 2.
  stack.push_back(open_level(root, {}, 1));
  WIN32_FIND_DATAW data;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (!next_entry(level, data)) {
      // Destroys the level, which closes its handle; the parent's listing then goes on where it
      // stopped.
      stack.pop_back();
      continue;
    }
    if (is_dot(data.cFileName)) continue;
    WalkEntry entry;
    entry.relative = level.relative / data.cFileName;
    entry.path = level.folder / data.cFileName;
    // The listing carries the reparse tag, so entries need no metadata read of their own.
    DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
    entry.kind = win32::entry_kind(data.dwFileAttributes, tag);
    if (entry.kind == EntryKind::File) {
      // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301.
      entry.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    }
    entry.modified_ms = win32::ticks_to_ms(
        (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime);
    entry.depth = level.depth;
    WalkAction action = visit(entry);
    // The visitor's answer counts only for folders; anything but Continue skips the contents. The
    // folder is opened after the visitor returns.
    if (entry.kind == EntryKind::Folder && action == WalkAction::Continue) {
      int depth = level.depth + 1;  // level is invalidated by the push below
      stack.push_back(open_level(entry.path, entry.relative, depth));
    }
  }
}

}  // namespace brisvan::platform

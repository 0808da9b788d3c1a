/*
 * Runs the file operations on Windows with a NUL inside the path, then creates, lists and removes
 * folders and files with ordinary paths. In the first test each operation has to throw an
 * invalid-name error, and the folder is inspected afterwards for traces of a shortened path. The
 * second pins what counts as success, such as a folder that is already there, and what is an
 * error.
 */
#ifdef _WIN32
// A path with an embedded NUL must fail, never act on the part before the NUL.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "base/error.hpp"
#include "platform/disk_space.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/metadata.hpp"
#include "platform/rename.hpp"
#include "platform/temp_file.hpp"
#include "platform/walk.hpp"
#include "platform/win32_test_support.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

TEST(NulPathWin32, EveryOperationRefusesIt) {
  test::TempDir dir;
  test::write_text(dir / "real", "keep");
  std::filesystem::create_directory(dir / "folder");
  auto with_nul = [&](const char* name) {
    // The length of 5 keeps the leading NUL; without it the string would end at once and the path
    // would stay an ordinary one.
    return std::filesystem::path((dir / name).native() + std::wstring(L"\0tail", 5));
  };
  auto real = with_nul("real");
  auto folder = with_nul("folder");
  // Both rename arguments get a row of their own, each paired with a usable path, so one checked
  // argument cannot hide an unchecked one.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"open", [&] { File::open(real, {.write = true, .truncate = true}); }},
      {"metadata", [&] { symlink_metadata(real); }},
      {"space", [&] { available_space(real); }},
      {"rename from", [&] { rename_replace(real, dir / "moved"); }},
      {"rename to", [&] { rename_replace(dir / "real", with_nul("moved")); }},
      {"rename no replace", [&] { rename_no_replace(real, dir / "moved"); }},
      {"temp file", [&] { create_temp_file(folder); }},
      {"mkdir", [&] { platform::create_directory(with_nul("new")); }},
      {"mkdir all", [&] { create_directory_all(with_nul("new")); }},
      {"remove", [&] { remove_file(real); }},
      {"list", [&] { list_directory(folder); }},
      {"walk", [&] { walk_directory(folder, [](const WalkEntry&) { return WalkAction::Continue; }); }},
  };
  for (const auto& [name, op] : cases) {
    SCOPED_TRACE(name);
    try {
      op();
      ADD_FAILURE() << "accepted";
    } catch (const OsError& e) {
      EXPECT_EQ(e.code(), ERROR_INVALID_NAME);
      EXPECT_EQ(e.kind(), OsErrorKind::InvalidInput);
    }
  }
  // Must not throw, and the content check on the next line shows that it did not delete the
  // shortened name either.
  remove_file_quietly(real);
  EXPECT_EQ(test::read_text(dir / "real"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "moved"));
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "folder"), {}), 0);
}

TEST(FsWin32, FoldersAndListings) {
  test::TempDir dir;
  EXPECT_TRUE(platform::create_directory(dir / "one"));
  // An existing folder is no error here: the result tells whether this call made it.
  EXPECT_FALSE(platform::create_directory(dir / "one"));
  create_directory_all(dir / "a" / "b" / "c");
  // Repeated on purpose: a chain of folders that is already complete must be accepted.
  create_directory_all(dir / "a" / "b" / "c");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
  test::write_text(dir / "file", "x");
  // A file where a folder should be is an error, not "already there".
  EXPECT_THROW(platform::create_directory(dir / "file"), OsError);
  // Here the file stands in the middle of the chain, so the folder below it cannot be made.
  EXPECT_THROW(create_directory_all(dir / "file" / "below"), OsError);
  auto names = list_directory(dir.path());
  // Sorted because the order of a listing is not part of what is checked.
  std::sort(names.begin(), names.end());
  // Bare names of one level: "a" appears, but neither its full path nor the b inside it.
  EXPECT_EQ(names, (std::vector<std::filesystem::path>{"a", "file", "one"}));
  EXPECT_TRUE(list_directory(dir / "one").empty());
  remove_file(dir / "file");
  EXPECT_FALSE(std::filesystem::exists(dir / "file"));
  try {
    remove_file(dir / "file");
    ADD_FAILURE() << "removed twice";
  } catch (const OsError& e) {
    EXPECT_EQ(e.kind(), OsErrorKind::NotFound);
  }
  // The same missing file that made remove_file throw is passed over silently here.
  remove_file_quietly(dir / "file");
  EXPECT_THROW(list_directory(dir / "missing"), OsError);
}

}  // namespace
}  // namespace brisvan::platform
#endif

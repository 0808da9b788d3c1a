/*
 * Checks the folder, listing, removal and copy helpers on Windows with real files. Each test is
 * one sequence in a single TempDir, so later steps rely on the entries that earlier ones left
 * behind. Failures are expected as OsError, with the kind or the raw system code compared where it
 * matters.
 */
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/error.hpp"
#include "platform/fs.hpp"
#include "platform/win32_test_support.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

TEST(FsWin32, FoldersAndListings) {
  test::TempDir dir;
  EXPECT_TRUE(platform::create_directory(dir / "one"));
  EXPECT_FALSE(platform::create_directory(dir / "one"));
  create_directory_all(dir / "a" / "b" / "c");
  create_directory_all(dir / "a" / "b" / "c");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
  test::write_text(dir / "file", "x");
  // A file where a folder should be is an error, not "already there".
  EXPECT_THROW(platform::create_directory(dir / "file"), OsError);
  EXPECT_THROW(create_directory_all(dir / "file" / "below"), OsError);
  auto names = list_directory(dir.path());
  std::sort(names.begin(), names.end());
  // Just the top level is listed, as bare names: "b" and "c" below "a" do not appear. Sorting
  // removes any dependence on directory order.
  EXPECT_EQ(names, (std::vector<std::filesystem::path>{"a", "file", "one"}));
  EXPECT_TRUE(list_directory(dir / "one").empty());
  remove_file(dir / "file");
  EXPECT_FALSE(std::filesystem::exists(dir / "file"));
  try {
    remove_file(dir / "file");
    // ADD_FAILURE records the failure and lets the test go on, where FAIL would return from it.
    ADD_FAILURE() << "removed twice";
  } catch (const OsError& e) {
    EXPECT_EQ(e.kind(), OsErrorKind::NotFound);
  }
  remove_file_quietly(dir / "file");
  EXPECT_THROW(list_directory(dir / "missing"), OsError);
}

TEST(FsWin32, CopyInPlaceReplacesTheContentAndIsRefusedWhileTheTargetIsInUse) {
  test::TempDir dir;
  test::write_text(dir / "new", "new");
  // Longer than the new content, so a copy that did not truncate would leave a tail.
  test::write_text(dir / "target", "a longer old content");
  copy_file_in_place(dir / "new", dir / "target");
  EXPECT_EQ(test::read_text(dir / "target"), "new");
  copy_file_in_place(dir / "new", dir / "fresh");
  EXPECT_EQ(test::read_text(dir / "fresh"), "new");
  // A running program's image is open without write sharing, as this handle is.
  HANDLE busy = CreateFileW((dir / "target").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not with a null handle.
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  try {
    copy_file_in_place(dir / "new", dir / "target");
    ADD_FAILURE() << "copied over a file in use";
  } catch (const OsError& e) {
    // The handle shares reading only, so opening the target for writing fails with exactly this
    // code.
    EXPECT_EQ(e.code(), ERROR_SHARING_VIOLATION);
  }
  // Without delete sharing, this handle would block removal of the target, so it is closed before
  // dir goes out of scope.
  CloseHandle(busy);
}

}  // namespace
}  // namespace brisvan::platform
#endif

/*
 * Checks renaming and temporary files against a real folder on Windows. The rename case moves one
 * text through several names and reads the contents back after the steps, so both the outcome and
 * the untouched files are seen. The temp file case creates files, checks their names, then writes,
 * flushes and renames one over an old file before closing it. Failures are compared by error kind.
 */
#ifdef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <set>

#include "base/error.hpp"
#include "platform/quoted_path.hpp"
#include "platform/rename.hpp"
#include "platform/temp_file.hpp"
#include "platform/win32_test_support.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

TEST(Rename, ReplaceAndNoReplace) {
  test::TempDir dir;
  auto a = dir / "a.txt";
  auto b = dir / "b.txt";
  auto c = dir / L"\u00e7.txt";
  test::write_text(a, "first");
  test::write_text(b, "second");
  // Without replacing, an existing target stays as it was, and so does the source.
  EXPECT_EQ(test::os_error_kind_of([&] { rename_no_replace(a, b); }), OsErrorKind::AlreadyExists);
  EXPECT_EQ(test::read_text(a), "first");
  EXPECT_EQ(test::read_text(b), "second");
  // The non-ASCII target name also checks that paths reach the system as wide text.
  rename_no_replace(a, c);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_EQ(test::read_text(c), "first");
  rename_replace(c, b);
  EXPECT_FALSE(std::filesystem::exists(c));
  EXPECT_EQ(test::read_text(b), "first");
  // Replacing onto a free name works too.
  rename_replace(b, a);
  EXPECT_EQ(test::read_text(a), "first");
  EXPECT_EQ(test::os_error_kind_of([&] { rename_replace(dir / "missing", b); }), OsErrorKind::NotFound);
  EXPECT_EQ(test::os_error_kind_of([&] { rename_no_replace(dir / "missing", b); }), OsErrorKind::NotFound);
  std::filesystem::create_directory(dir / "folder");
  // A folder holding the target name counts as taken, just as a file does.
  EXPECT_EQ(test::os_error_kind_of([&] { rename_no_replace(a, dir / "folder"); }), OsErrorKind::AlreadyExists);
  EXPECT_EQ(test::read_text(a), "first");
}

TEST(TempFile, FreshNamesOpenForReadAndWriteRenamedWhileOpen) {
  test::TempDir dir;
  std::set<std::filesystem::path> names;
  for (int i = 0; i < 20; ++i) {
    TempFile t = create_temp_file(dir.path());
    EXPECT_EQ(t.path.parent_path(), dir.path());
    std::wstring name = t.path.filename().wstring();
    // Four characters for ".tmp", the rest random.
    ASSERT_EQ(name.size(), 4 + TEMP_NAME_RANDOM_CHARS) << t.path;
    EXPECT_EQ(name.substr(0, 4), L".tmp");
    // iswalnum may accept letters beyond ASCII, hence the second test.
    EXPECT_TRUE(std::all_of(name.begin() + 4, name.end(), [](wchar_t c) { return iswalnum(c) && c < 128; }));
    EXPECT_TRUE(names.insert(t.path).second) << t.path;
  }
  // Each TempFile went out of scope in its round, yet all 20 files are still there: dropping the
  // object does not delete the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 20);

  test::write_text(dir / "target.txt", "old");
  TempFile t = create_temp_file(dir.path());
  t.file.write_all(as_bytes("new text"));
  // Writing left the position at the end, so reading back must first return to the start.
  t.file.seek(0);
  Bytes back(8);
  EXPECT_EQ(t.file.read_full(back), 8u);
  t.file.flush_to_disk();
  // Written files are put in place with the handle still open.
  rename_replace(t.path, dir / "target.txt");
  t.file.close();
  EXPECT_EQ(test::read_text(dir / "target.txt"), "new text");
  EXPECT_FALSE(std::filesystem::exists(t.path));

  try {
    create_temp_file(dir / "missing");
    ADD_FAILURE() << "created in a missing folder";
  } catch (const OsError& e) {
    EXPECT_EQ(e.kind(), OsErrorKind::NotFound);
    // The text names the file it tried, quoted.
    std::string text = e.what();
    std::string folder = quoted_path(dir / "missing");
    // The closing quote is cut off the quoted folder so that the file name can follow it. The
    // separator is expected doubled, as backslashes are inside the quotes.
    EXPECT_NE(text.find(" (os error 3) at path " + folder.substr(0, folder.size() - 1) + "\\\\.tmp"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace brisvan::platform
#endif

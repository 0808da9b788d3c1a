/*
 * Checks the two ways of renaming a file: one replaces the target, the other fails when the target
 * name is taken. After each refusal both files are read back, since an error alone does not prove
 * that nothing was touched. The hard link fallback of the second way is called directly, so it is
 * tested even where the normal path does not need it.
 */
#ifndef _WIN32  // the Win32 side has its own *_win32_test.cpp files
#include "platform/rename.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/error.hpp"
#include "platform/posix/internal.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before a rename follows.
void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, which the non-empty texts used here tell
// apart.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RenameTest, NoReplaceLeavesAnExistingTargetIntact) {
  test::TempDir dir;
  write_text(dir / "from", "new");
  write_text(dir / "to", "old");
  try {
    rename_no_replace(dir / "from", dir / "to");
    // Leaves the test at once, as the checks below make no sense after a replacement.
    FAIL() << "replaced";
  } catch (const OsError& e) {
    EXPECT_EQ(e.kind(), OsErrorKind::AlreadyExists);
  }
  EXPECT_EQ(read_text(dir / "to"), "old");
  EXPECT_EQ(read_text(dir / "from"), "new");
}

TEST(RenameTest, NoReplaceMovesWhenTheTargetIsFree) {
  test::TempDir dir;
  write_text(dir / "from", "data");
  rename_no_replace(dir / "from", dir / "to");
  EXPECT_FALSE(std::filesystem::exists(dir / "from"));
  EXPECT_EQ(read_text(dir / "to"), "data");
  // A link at the target counts as taken, even when it dangles.
  std::filesystem::create_symlink(dir / "nowhere", dir / "link");
  write_text(dir / "other", "x");
  EXPECT_THROW(rename_no_replace(dir / "other", dir / "link"), OsError);
  // Asked of the link itself, because exists would follow it to the missing target and say false.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
}

TEST(RenameTest, LinkFallbackNeverReplacesEither) {
  test::TempDir dir;
  write_text(dir / "from", "new");
  write_text(dir / "to", "old");
  try {
    posix::rename_no_replace_by_link((dir / "from").c_str(), (dir / "to").c_str());
    FAIL() << "replaced";
  } catch (const OsError& e) {
    EXPECT_EQ(e.kind(), OsErrorKind::AlreadyExists);
  }
  EXPECT_EQ(read_text(dir / "to"), "old");
  EXPECT_EQ(read_text(dir / "from"), "new");
  // The source survived the refused attempt, so it can be used again. With a free name the
  // fallback must also remove the old name, not just add the new one.
  posix::rename_no_replace_by_link((dir / "from").c_str(), (dir / "free").c_str());
  EXPECT_FALSE(std::filesystem::exists(dir / "from"));
  EXPECT_EQ(read_text(dir / "free"), "new");
}

TEST(RenameTest, ReplaceOverwritesAndMissingSourceIsNotFound) {
  test::TempDir dir;
  write_text(dir / "from", "new");
  write_text(dir / "to", "old");
  rename_replace(dir / "from", dir / "to");
  EXPECT_EQ(read_text(dir / "to"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "from"));
  // Both functions share one signature, so the same missing source is tried with each.
  for (auto* f : {&rename_replace, &rename_no_replace}) {
    try {
      f(dir / "gone", dir / "somewhere");
      // Does not leave the test, so the second function is still tried after a failure of the
      // first.
      ADD_FAILURE() << "renamed a missing file";
    } catch (const OsError& e) {
      EXPECT_EQ(e.kind(), OsErrorKind::NotFound);
    }
  }
}

}  // namespace
}  // namespace brisvan::platform
#endif

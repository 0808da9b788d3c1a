/*
 * Checks the path of the running program and the resolution of paths to one final form. Different
 * spellings of a file, through ".", ".." or a symbolic link, must give equal results, which makes
 * final paths fit for comparing files. A path that does not exist is an error.
 */
#include "platform/executable.hpp"
#include "platform/final_path.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

TEST(ExecutableTest, TheRunningProgramAndFinalPaths) {
  auto self = current_executable();
  EXPECT_TRUE(self.is_absolute());
  // Dropping the extension lets one name serve for both systems, with or without ".exe".
  EXPECT_EQ(self.filename().replace_extension(), "brisvan_platform_tests");
  EXPECT_EQ(final_path(self), final_path(self.parent_path() / "." / self.filename()));

  test::TempDir dir;
  test::write_file(dir / "a" / "f", "x");
  auto final = final_path(dir / "a" / ".." / "a" / "f");
#ifdef _WIN32
  // The extended-length form, which std::filesystem does not take for absolute.
  EXPECT_EQ(final.native().rfind(L"\\\\?\\", 0), 0u) << final;
#else
  EXPECT_TRUE(final.is_absolute());
#endif
  EXPECT_EQ(final, final_path(dir / "a" / "f"));
  EXPECT_EQ(final.filename(), "f");
  EXPECT_EQ(test::os_error_kind_of([&] { final_path(dir / "missing"); }), OsErrorKind::NotFound);
}

#ifndef _WIN32
TEST(ExecutableTest, LinksAreResolved) {
  test::TempDir dir;
  test::write_file(dir / "target", "x");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  // Both sides are resolved, as the temporary folder may itself lie behind a link.
  EXPECT_EQ(final_path(dir / "link"), final_path(dir / "target"));
}
#endif

}  // namespace
}  // namespace brisvan::platform

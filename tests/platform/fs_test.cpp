#ifndef _WIN32  // the Win32 side has its own *_win32_test.cpp files
#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/error.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

TEST(FsTest, CreateDirectoryAllMakesEveryLevelAndAcceptsExisting) {
  test::TempDir dir;
  auto deep = dir / "a" / "b" / "c";
  create_directory_all(deep);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  create_directory_all(deep);
  // A linked folder on the way is fine, as for a linked home folder.
  std::filesystem::create_directory_symlink(dir / "a", dir / "link");
  create_directory_all(dir / "link" / "b" / "d");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "d"));
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(test::os_error_kind_of([&] { create_directory_all(dir / "file"); }), OsErrorKind::AlreadyExists);
  EXPECT_THROW(create_directory_all(dir / "file" / "sub"), OsError);
}

TEST(FsTest, CreateDirectoryMakesOneLevel) {
  test::TempDir dir;
  EXPECT_TRUE(platform::create_directory(dir / "one"));
  EXPECT_FALSE(platform::create_directory(dir / "one"));
  EXPECT_EQ(test::os_error_kind_of([&] { platform::create_directory(dir / "x" / "y"); }), OsErrorKind::NotFound);
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(test::os_error_kind_of([&] { platform::create_directory(dir / "file"); }), OsErrorKind::AlreadyExists);
}

TEST(FsTest, RemoveAndList) {
  test::TempDir dir;
  std::ofstream(dir / "b") << "x";
  std::ofstream(dir / "a") << "x";
  std::filesystem::create_directory(dir / "sub");
  auto names = list_directory(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::filesystem::path>{"a", "b", "sub"}));
  remove_file(dir / "a");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(test::os_error_kind_of([&] { remove_file(dir / "a"); }), OsErrorKind::NotFound);
  remove_file_quietly(dir / "a");
  remove_file_quietly(dir / "b");
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
  EXPECT_EQ(test::os_error_kind_of([&] { list_directory(dir / "missing"); }), OsErrorKind::NotFound);
  EXPECT_EQ(list_directory(dir / "sub").size(), 0u);
}

}  // namespace
}  // namespace brisvan::platform
#endif

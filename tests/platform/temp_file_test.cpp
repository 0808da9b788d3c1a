/*
 * Checks on POSIX systems that temporary files get fresh names, can be written and read back, and
 * are private to their owner. Most cases go through create_temp_file. The one about taken names
 * calls the inner function with a name source of its own, since a clash of random names cannot be
 * arranged.
 */
#ifndef _WIN32  // the Win32 side has its own *_win32_test.cpp files
#include "platform/temp_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "base/error.hpp"
#include "platform/fs.hpp"
#include "platform/posix/internal.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

TEST(TempFileTest, FreshNamesInTheFolderOpenForReadAndWrite) {
  test::TempDir dir;
  std::set<std::string> names;
  // Keeps all the files open at once until the test ends.
  std::vector<TempFile> files;
  for (int i = 0; i < 100; ++i) {
    TempFile t = create_temp_file(dir.path());
    EXPECT_EQ(t.path.parent_path(), dir.path());
    std::string name = t.path.filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.tmp[A-Za-z0-9]{6})"))) << name;
    names.insert(name);
    t.file.write_all(as_bytes("abc"));
    t.file.seek(0);
    std::uint8_t buf[3];
    EXPECT_EQ(t.file.read_full(buf), 3u);
    files.push_back(std::move(t));
  }
  // The set drops repeats, so 100 entries mean that no name came twice.
  EXPECT_EQ(names.size(), 100u);
  EXPECT_EQ(list_directory(dir.path()).size(), 100u);
}

TEST(TempFileTest, ATakenNameIsNeverOpenedAndAnotherIsDrawn) {
  test::TempDir dir;
  std::ofstream(dir / ".tmpTAKEN", std::ios::binary) << "keep me";
  std::vector<std::string> names = {".tmpTAKEN", ".tmpTAKEN", ".tmpfresh"};
  std::size_t next = 0;
  // The first two draws hit the existing file and the third succeeds, so next ends at 3. A fourth
  // draw would make at() throw.
  TempFile t = posix::create_temp_file_from(dir.path(), [&] { return names.at(next++); }, 10);
  EXPECT_EQ(t.path, dir / ".tmpfresh");
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(t.file.size(), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir / ".tmpTAKEN"), 7u);

  try {
    // A source that keeps giving the taken name must end in an error, not in an endless loop.
    posix::create_temp_file_from(dir.path(), [] { return std::string(".tmpTAKEN"); }, 5);
    FAIL() << "opened a taken name";
  } catch (const OsError& e) {
    EXPECT_EQ(e.kind(), OsErrorKind::AlreadyExists);
    EXPECT_EQ(e.message(), "too many temporary files exist at path \"" + dir.path().string() + "\"");
  }
  EXPECT_EQ(std::filesystem::file_size(dir / ".tmpTAKEN"), 7u);
}

TEST(TempFileTest, OnlyTheOwnerMayReadIt) {
  test::TempDir dir;
  TempFile t = create_temp_file(dir.path());
  struct stat st;
  ASSERT_EQ(::stat(t.path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TempFileTest, MissingFolderNamesTheFileTried) {
  test::TempDir dir;
  auto folder = dir / "missing";
  try {
    create_temp_file(folder);
    FAIL() << "created";
  } catch (const OsError& e) {
    EXPECT_EQ(e.kind(), OsErrorKind::NotFound);
    std::string prefix = "No such file or directory (os error 2) at path \"" + folder.string() + "/.tmp";
    EXPECT_EQ(e.message().substr(0, prefix.size()), prefix) << e.message();
    // The prefix ends with ".tmp"; six random characters and the closing quote make the 7.
    EXPECT_EQ(e.message().size(), prefix.size() + 7);
    EXPECT_EQ(e.message().back(), '"');
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace brisvan::platform
#endif

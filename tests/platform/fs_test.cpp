/*
 * Checks the folder and file helpers on POSIX systems: making one folder or a whole chain,
 * listing, removing, and copying over an existing file in place. Each test prepares its own
 * TempDir, mostly with the standard library, and inspects the result independently of the helper
 * under test. Failures are compared by OsErrorKind where the kind matters, while the copy over a
 * running program compares the whole error text.
 */
#ifndef _WIN32  // the Win32 side has its own *_win32_test.cpp files
#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
  // Only "d" is new here. Finding it under "a/b" afterwards shows that the link was followed and
  // not replaced by a folder.
  create_directory_all(dir / "link" / "b" / "d");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "d"));
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(test::os_error_kind_of([&] { create_directory_all(dir / "file"); }), OsErrorKind::AlreadyExists);
  EXPECT_THROW(create_directory_all(dir / "file" / "sub"), OsError);
}

TEST(FsTest, CreateDirectoryMakesOneLevel) {
  test::TempDir dir;
  // The platform:: prefix matters: the argument is a std::filesystem::path, so an unqualified call
  // would also find std::filesystem::create_directory by argument-dependent lookup. The result is
  // true for a new folder and false for one that was there.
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
  // Directory order is not specified, so the names are sorted before comparing. They are bare
  // names, without the folder's path.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::filesystem::path>{"a", "b", "sub"}));
  remove_file(dir / "a");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(test::os_error_kind_of([&] { remove_file(dir / "a"); }), OsErrorKind::NotFound);
  // "a" is already gone, which makes remove_file throw but must not trouble the quiet variant.
  remove_file_quietly(dir / "a");
  remove_file_quietly(dir / "b");
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
  EXPECT_EQ(test::os_error_kind_of([&] { list_directory(dir / "missing"); }), OsErrorKind::NotFound);
  EXPECT_EQ(list_directory(dir / "sub").size(), 0u);
}

TEST(FsTest, CopyInPlaceWritesIntoTheTargetItself) {
  test::TempDir dir;
  test::write_file(dir / "program", "#!/bin/sh\necho new\n");
  std::filesystem::permissions(dir / "program", std::filesystem::perms(0750));
  // The old content has 47 bytes against 19 in the new one, so a copy that did not truncate would
  // leave a visible tail.
  test::write_file(dir / "target", "a much longer old content that must not survive");
  std::filesystem::permissions(dir / "target", std::filesystem::perms(0600));
  // A second name of the target sees the copy only when no new file replaced it.
  std::filesystem::create_hard_link(dir / "target", dir / "other-name");

  copy_file_in_place(dir / "program", dir / "target");
  EXPECT_EQ(test::read_file(dir / "target"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(test::read_file(dir / "other-name"), "#!/bin/sh\necho new\n");
  // The mode comes from the source: 0600 turns into 0750, which makes the target executable.
  EXPECT_EQ(std::filesystem::status(dir / "target").permissions(), std::filesystem::perms(0750));

  copy_file_in_place(dir / "program", dir / "fresh");
  EXPECT_EQ(test::read_file(dir / "fresh"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(test::os_error_kind_of([&] { copy_file_in_place(dir / "missing", dir / "target"); }),
            OsErrorKind::NotFound);
}

TEST(FsTest, CopyInPlaceIsRefusedWhileTheTargetRuns) {
  test::TempDir dir;
  // A private copy of a real binary can be run and then written to without touching the system's
  // own.
  std::filesystem::copy_file("/bin/sleep", dir / "running");
  test::write_file(dir / "update", "update");
  const std::string program = (dir / "running").string();
  // argv points into program, so that string has to live until the spawn. The casts only satisfy
  // posix_spawn's parameter type.
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
  pid_t pid = 0;
  // A failed spawn must end the test here: with pid still 0, the kill below would signal the
  // test's own process group.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, nullptr), 0);
  // glibc's posix_spawn returns once the exec is done: the file is in use now.
  std::string error = test::error_of([&] { copy_file_in_place(dir / "update", dir / "running"); });
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Linux refuses to open a running executable for writing with ETXTBSY; the expected text joins
  // the system's message with the number.
  EXPECT_EQ(error, std::string(std::strerror(ETXTBSY)) + " (os error " + std::to_string(ETXTBSY) + ")");
}

}  // namespace
}  // namespace brisvan::platform
#endif

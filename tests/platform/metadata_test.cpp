/*
 * Checks the two ways of describing a path on POSIX systems: symlink_metadata looks at the entry
 * itself, metadata at what a link finally names. Both report an absent entry as the kind Missing,
 * without throwing, while other failures come out as OsError. The tests build files, folders,
 * links and a fifo, then compare kinds, sizes and modified times.
 */
#ifndef _WIN32  // the Win32 side has its own *_win32_test.cpp files
#include "platform/metadata.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

TEST(MetadataTest, KindOfEveryEntryWithoutFollowingLinks) {
  test::TempDir dir;
  std::ofstream(dir / "file", std::ios::binary) << "12345";
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "file", dir / "link-to-file");
  std::filesystem::create_directory_symlink(dir / "folder", dir / "link-to-folder");
  // A symlink can be made without its target existing, which gives a dangling link.
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  // The fifo stands for entries that are neither file, folder nor link. Finding its kind must not
  // open it, as that can block until the other end is opened.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  const std::pair<const char*, EntryKind> cases[] = {
      {"file", EntryKind::File},           {"folder", EntryKind::Folder},
      {"link-to-file", EntryKind::Link},   {"link-to-folder", EntryKind::Link},
      {"dangling", EntryKind::Link},       {"fifo", EntryKind::Other},
      {"missing", EntryKind::Missing},     {"folder/missing", EntryKind::Missing},
  };
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(symlink_metadata(dir / name).kind, kind);
  }
  EXPECT_EQ(symlink_metadata(dir / "file").size, 5u);
  // lstat gives a link the length of its target path as size, and folders have a size of their
  // own; both are reported as 0 here.
  EXPECT_EQ(symlink_metadata(dir / "link-to-file").size, 0u);
  EXPECT_EQ(symlink_metadata(dir / "folder").size, 0u);
}

TEST(MetadataTest, FollowingLinksGivesWhatTheyNameAndDanglingOnesAreMissing) {
  test::TempDir dir;
  std::ofstream(dir / "file", std::ios::binary) << "12345";
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "file", dir / "link-to-file");
  std::filesystem::create_directory_symlink(dir / "folder", dir / "link-to-folder");
  // Two links in a row check that following goes on to the end of the chain.
  std::filesystem::create_symlink(dir / "link-to-file", dir / "link-to-link");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");

  // The same dangling link that counts as Link when not followed is Missing here, because nothing
  // stands behind it.
  const std::pair<const char*, EntryKind> cases[] = {
      {"file", EntryKind::File},         {"folder", EntryKind::Folder},     {"link-to-file", EntryKind::File},
      {"link-to-folder", EntryKind::Folder}, {"link-to-link", EntryKind::File}, {"dangling", EntryKind::Missing},
      {"missing", EntryKind::Missing},
  };
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(metadata(dir / name).kind, kind);
  }
  EXPECT_EQ(metadata(dir / "link-to-file").size, 5u);
  // Going through a file as if it were a folder fails with ENOTDIR, not ENOENT, so it is an error
  // and not Missing.
  EXPECT_THROW(metadata(dir / "file" / "child"), OsError);
}

TEST(MetadataTest, ModifiedTimeMatchesTheFile) {
  test::TempDir dir;
  File f = File::open(dir / "f", {.write = true, .create = true});
  f.set_modified_ms(1234567890123);
  EXPECT_EQ(symlink_metadata(dir / "f").modified_ms, 1234567890123);
  f.set_modified_ms(-999);  // before 1970: rounds down, never up to 0
  // On disk this is -1 s plus 1000000 ns, and -1000 + 1 gives -999 again.
  EXPECT_EQ(symlink_metadata(dir / "f").modified_ms, -999);
}

TEST(MetadataTest, OtherFailuresAreErrors) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  // A file used as a folder is not "missing".
  EXPECT_THROW(symlink_metadata(dir / "file" / "child"), OsError);
}

}  // namespace
}  // namespace brisvan::platform
#endif

/*
 * Tests the two steps that turn a path from a transfer into a place on disk: check_relative_path
 * judges the text alone, then resolve_destination walks the real folders under a root and creates
 * missing ones on request. The helpers turn a thrown Error into its text and success into an empty
 * string, so one comparison covers both. Where links cannot be made, a test skips its remaining
 * checks after running those that need none.
 */
#include "transfer/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/error.hpp"
#include "support/temp_dir.hpp"
#include "transfer/links.hpp"

namespace brisvan::transfer {
namespace {

std::string failure_of(std::string_view text) {
  try {
    check_relative_path(text);
    return "";
  } catch (const Error& e) {
    return e.message();
  }
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CheckRelativePath, RefusesInvalidComponents) {
  // clang-format off
  const std::vector<std::string> invalid = {
      "", "a//b", "/a", "a/", ".", "..", "a/../b", "a/./b",
      // device names, by stem, ASCII letters in any case, blanks before the dot
      "NUL", "nul", "nul.txt", "Con.txt", "aux.tar.gz", "com1 .log", "Nul .txt", "CONOUT$",
      "conin$.log", "COM9", "LPT1", "prn", "LPT\u00B2", "LPT\u00B3", "com\u00B9.x",
      "CON\u00A0.txt",  // no-break space is Unicode white space, trimmed from the stem
      // trailing blank or dot
      "name.", "name ", "dir /x",
      // the partials folder, any case
      ".brisvan-partials", ".BRISVAN-PARTIALS", "a/.Brisvan-Partials/b",
      // forbidden characters and controls
      "a\\b", "a<b", "a>b", "a:b", "a\"b", "a|b", "a?b", "a*b", std::string("a\0b", 3),
      "a\x1f", "a\x7f", "a\u0085b", "a\u009fb",
      // longer than 255 UTF-16 units: 128 characters outside the BMP
      repeat("\U0001F600", 128), repeat("x", 256),
      // not UTF-8
      "a\xff", "\xc3",
  };
  // clang-format on
  for (const auto& text : invalid) {
    // The message carries the text unchanged, even with a zero byte or broken UTF-8. The row with
    // the zero byte states its length because the string would otherwise end there.
    EXPECT_EQ(failure_of(text), "Invalid file path: " + text) << text;
  }
}

// The limit counts UTF-16 units per component, not bytes: 255 times U+00E9 is 510 bytes and
// passes, and 127 characters of two units plus x make exactly 255. A device name must be the whole
// stem, so COM10 and x.nul pass, and the leading blank in " con" is not trimmed.
TEST(CheckRelativePath, AcceptsValidNames) {
  const std::vector<std::string> valid = {
      "a.txt",
      "a/b/c.txt",
      ".hidden",
      "my.aux",
      "COM10",
      "CON1",
      " con",
      "COM0",
      "LPT0",
      "NULL",
      "CONOUT",
      "x.nul",
      "a b",
      "name\u00A0",
      ".brisvan-partials1",
      "brisvan-partials",
      repeat("x", 255),
      repeat("\u00e9", 255),
      repeat("\U0001F600", 127) + "x",
      "\u4e2d\u6587/\U0001F600.txt",
  };
  for (const auto& text : valid) {
    EXPECT_EQ(failure_of(text), "") << text;
  }
  EXPECT_EQ(check_relative_path("a/b/c.txt"), std::filesystem::path("a") / "b" / "c.txt");
}

TEST(CheckRelativePath, LengthLimitComesFirst) {
  // 4,096 bytes of valid components pass; one more byte fails before any component is seen.
  std::string path = repeat(repeat("x", 199) + "/", 20) + repeat("y", 96);
  ASSERT_EQ(path.size(), 4096u);
  EXPECT_EQ(failure_of(path), "");
  // The added slash also leaves an empty last component, so this message shows that the length is
  // checked first.
  EXPECT_EQ(failure_of(path + "/"), "File path is too long");
  EXPECT_EQ(failure_of(repeat("/", 4097)), "File path is too long");
}

TEST(IsPartialsName, ComparesAsciiWithoutCase) {
  EXPECT_TRUE(is_partials_name(".brisvan-partials"));
  EXPECT_TRUE(is_partials_name(".BrIsVaN-PaRtIaLs"));
  // Same length as the real name, so the last character has to be compared too.
  EXPECT_FALSE(is_partials_name(".brisvan-partial1"));
  EXPECT_FALSE(is_partials_name(".brisvan-partials1"));
}

std::string resolve_failure(const std::filesystem::path& root, const std::filesystem::path& rel,
                            bool create) {
  try {
    resolve_destination(root, rel, create);
    return "";
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(ResolveDestination, CreatesFoldersButNeverTheLastComponent) {
  test::TempDir dir;
  auto rel = check_relative_path("a/b/c.txt");
  EXPECT_EQ(resolve_destination(dir.path(), rel, false), dir / "a" / "b" / "c.txt");
  // Without `create` a missing folder is no error, and nothing is made.
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(resolve_destination(dir.path(), rel, true), dir / "a" / "b" / "c.txt");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a" / "b" / "c.txt"));
  // Existing folders are fine, and so is an existing last component.
  std::ofstream(dir / "a" / "b" / "c.txt") << "x";
  EXPECT_EQ(resolve_destination(dir.path(), rel, true), dir / "a" / "b" / "c.txt");
}

TEST(ResolveDestination, RefusesFilesInTheWayLinksAndThePartialsFolder) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(resolve_failure(dir.path(), check_relative_path("file/x"), true),
            "A file blocks the destination folder");
  // The blocking file is found even when no folder is to be made.
  EXPECT_EQ(resolve_failure(dir.path(), check_relative_path("file/x"), false),
            "A file blocks the destination folder");

  // The partials folder under another spelling of its name.
  std::filesystem::create_directory(dir / ".BRISVAN-PARTIALS");
  // Built by hand because check_relative_path would refuse this name before resolve_destination
  // saw it.
  EXPECT_EQ(resolve_failure(dir.path(), std::filesystem::path(".BRISVAN-PARTIALS") / "x", false),
            "Reserved destination path");

  std::filesystem::create_directories(dir / "d1" / "d2");
  // Points back to a folder above it, still inside the root: a link is refused wherever it leads.
  BRISVAN_SYMLINK_OR_SKIP(dir / "d1", dir / "d1" / "d2" / "up", true);
  BRISVAN_SYMLINK_OR_SKIP(dir / "file", dir / "d1" / "f");
  // The link stands in the middle of the first path and at the end of the other two.
  for (const char* rel : {"d1/d2/up/x", "d1/d2/up", "d1/f"}) {
    for (bool create : {false, true}) {
      EXPECT_EQ(resolve_failure(dir.path(), check_relative_path(rel), create),
                "Links are not supported")
          << rel;
    }
  }
}

TEST(MetadataNoLinks, MissingIsNoneAndLinksFail) {
  test::TempDir dir;
  EXPECT_FALSE(metadata_no_links(dir / "missing").has_value());
  std::ofstream(dir / "f") << "abc";
  auto md = metadata_no_links(dir / "f");
  ASSERT_TRUE(md);
  EXPECT_EQ(md->kind, platform::EntryKind::File);
  EXPECT_EQ(md->size, 3u);
  // Looking through this link would report a missing file; it has to fail as a link instead.
  BRISVAN_SYMLINK_OR_SKIP(dir / "missing", dir / "dangling");
  EXPECT_THROW(metadata_no_links(dir / "dangling"), Error);
}

}  // namespace
}  // namespace brisvan::transfer

/*
 * Checks the directory walk on a small real tree with folders, files, links and a pipe. The
 * fixture builds the tree anew for each test, and walk_all records what the walk reports in a map
 * keyed by relative path. The tests then compare kinds, depths and order, and try skipping,
 * failing and throwing from the callback.
 */
#ifndef _WIN32  // the Win32 side has its own *_win32_test.cpp files
#include "platform/walk.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

struct Seen {
  EntryKind kind;
  std::uint64_t size;
  int depth;
  // Position in the walk, used to check that a folder comes before what it holds.
  std::size_t order;
};

// Walks the tree, records each entry and returns the record; decide chooses what the walk does
// next and by default lets it go on. An error from walk_directory passes through, and the record
// is then lost.
std::map<std::string, Seen> walk_all(const std::filesystem::path& root,
                                     const std::function<WalkAction(const WalkEntry&)>& decide =
                                         [](const WalkEntry&) { return WalkAction::Continue; }) {
  std::map<std::string, Seen> seen;
  walk_directory(root, [&](const WalkEntry& e) {
    EXPECT_EQ(e.path, root / e.relative);
    // An entry reported twice would silently overwrite the first in the map, so it is caught here.
    EXPECT_FALSE(seen.contains(e.relative.string())) << e.relative;
    // The map grows by one with each new entry, so its size serves as a counter.
    seen[e.relative.string()] = {e.kind, e.size, e.depth, seen.size()};
    return decide(e);
  });
  return seen;
}

// The constructor makes the root folder and SetUp fills it. The folder named outside lies next to
// root and can be reached only through a/link-dir, so its contents would appear in a walk that
// followed links.
class WalkTest : public testing::Test {
 protected:
  void SetUp() override {
    auto r = root();
    std::filesystem::create_directories(r / "a" / "deep" / "er");
    std::filesystem::create_directories(r / "skip" / "inner");
    std::filesystem::create_directories(r / "empty");
    std::filesystem::create_directories(dir / "outside" / "hidden");
    std::ofstream(r / "top.txt") << "123";
    std::ofstream(r / "a" / "one") << "1";
    std::ofstream(r / "a" / "deep" / "er" / "leaf") << "leafy";
    std::ofstream(r / "skip" / "inner" / "x") << "x";
    std::ofstream(dir / "outside" / "hidden" / "secret") << "s";
    std::filesystem::create_directory_symlink(dir / "outside", r / "a" / "link-dir");
    std::filesystem::create_symlink(r / "top.txt", r / "link-file");
    // A named pipe is neither file, folder nor link, which gives the tree an entry of kind Other.
    ASSERT_EQ(::mkfifo((r / "pipe").c_str(), 0600), 0);
  }
  test::TempDir dir;
  std::filesystem::path root() { return dir.path() / "root"; }

 public:
  WalkTest() { std::filesystem::create_directory(dir / "root"); }
};

TEST_F(WalkTest, VisitsEverythingParentsFirstWithoutFollowingLinks) {
  // Build the tree inside root rather than the temp folder itself.
  auto seen = walk_all(root());
  // Depth counts the parts of the relative path: a is 1 and a/deep/er/leaf is 4. The root itself
  // is not reported.
  std::map<std::string, std::pair<EntryKind, int>> expected = {
      {"a", {EntryKind::Folder, 1}},
      {"a/one", {EntryKind::File, 2}},
      {"a/deep", {EntryKind::Folder, 2}},
      {"a/deep/er", {EntryKind::Folder, 3}},
      {"a/deep/er/leaf", {EntryKind::File, 4}},
      {"a/link-dir", {EntryKind::Link, 2}},
      {"skip", {EntryKind::Folder, 1}},
      {"skip/inner", {EntryKind::Folder, 2}},
      {"skip/inner/x", {EntryKind::File, 3}},
      {"empty", {EntryKind::Folder, 1}},
      {"top.txt", {EntryKind::File, 1}},
      {"link-file", {EntryKind::Link, 1}},
      {"pipe", {EntryKind::Other, 1}},
  };
  // Equal sizes, with each expected name found below, leave no room for extra entries such as
  // those behind the link.
  ASSERT_EQ(seen.size(), expected.size());
  for (const auto& [rel, want] : expected) {
    SCOPED_TRACE(rel);
    ASSERT_TRUE(seen.contains(rel));
    EXPECT_EQ(seen[rel].kind, want.first);
    EXPECT_EQ(seen[rel].depth, want.second);
    auto parent = std::filesystem::path(rel).parent_path().string();
    // Entries directly in the root have no parent in the map.
    if (!parent.empty()) {
      EXPECT_LT(seen[parent].order, seen[rel].order);
    }
  }
  EXPECT_EQ(seen["a/deep/er/leaf"].size, 5u);
  EXPECT_EQ(seen["top.txt"].size, 3u);
  // Folders report size 0, whatever the file system says of them.
  EXPECT_EQ(seen["a"].size, 0u);
}

TEST_F(WalkTest, SkipSubtreeLeavesOutWhatAFolderHolds) {
  auto seen = walk_all(root(), [](const WalkEntry& e) {
    // The decision comes after the entry is recorded, so a skipped folder is seen itself while its
    // contents are not.
    return e.relative == "skip" || e.relative == "a/deep" ? WalkAction::SkipSubtree : WalkAction::Continue;
  });
  EXPECT_TRUE(seen.contains("skip"));
  EXPECT_TRUE(seen.contains("a/deep"));
  EXPECT_FALSE(seen.contains("skip/inner"));
  EXPECT_FALSE(seen.contains("skip/inner/x"));
  EXPECT_FALSE(seen.contains("a/deep/er"));
  EXPECT_TRUE(seen.contains("a/one"));
  EXPECT_TRUE(seen.contains("top.txt"));
}

TEST_F(WalkTest, ErrorsCarryThePathAndEndTheWalk) {
  try {
    walk_all(dir / "nope");
    FAIL() << "walked a missing root";
  } catch (const WalkError& e) {
    EXPECT_EQ(e.kind(), OsErrorKind::NotFound);
    // The path is carried apart from the message, which holds the system's text and code alone.
    EXPECT_EQ(e.path(), dir / "nope");
    EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  }
  // A root that is a link is not followed either.
  EXPECT_THROW(walk_all(root() / "a" / "link-dir"), WalkError);

  if (::geteuid() != 0) {  // root reads every folder, so this case needs a user
    ::chmod((root() / "skip").c_str(), 0);
    try {
      walk_all(root());
      ADD_FAILURE() << "listed an unreadable folder";
    } catch (const WalkError& e) {
      EXPECT_EQ(e.kind(), OsErrorKind::PermissionDenied);
      // The error names the folder that could not be listed, not the root where the walk began.
      EXPECT_EQ(e.path(), root() / "skip");
    }
    ::chmod((root() / "skip").c_str(), 0755);
  }
}

TEST_F(WalkTest, WhatVisitThrowsPassesThrough) {
  // Not derived from std::exception, so it would show if the walk caught such exceptions and
  // turned them into errors of its own.
  struct Stop {};
  EXPECT_THROW(walk_directory(root(), [](const WalkEntry&) -> WalkAction { throw Stop{}; }), Stop);
}

}  // namespace
}  // namespace brisvan::platform
#endif

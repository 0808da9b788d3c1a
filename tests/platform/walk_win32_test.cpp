/*
 * Builds small directory trees in a temporary folder, walks them and compares what the visitor was
 * handed with what was put on disk. The visitor steers the walk through its return value, Continue
 * or SkipSubtree, and the tests record its calls to check content, order and pruning. Failures are
 * looked at from both sides: a WalkError for a root that can't be walked, and the visitor's own
 * exception coming out of walk_directory. Nothing is built on other platforms.
 */
#ifdef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "platform/walk.hpp"
#include "platform/win32_test_support.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

// generic_u8string gives forward slashes and UTF-8, but as char8_t elements, which std::string
// doesn't accept directly. Copying them one by one keeps the bytes, so the result can be compared
// with plain literals such as "a/b/c".
std::string slashed(const std::filesystem::path& p) {
  auto text = p.generic_u8string();
  return std::string(text.begin(), text.end());
}

TEST(WalkDirectory, VisitsEveryEntryParentsFirstWithItsFacts) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "a" / "b" / "c");
  std::filesystem::create_directory(dir / "empty");
  test::write_text(dir / "top.txt", "1");
  test::write_text(dir / "a" / "two.txt", "22");
  test::write_text(dir / "a" / "b" / "c" / "deep.txt", "4444");
  test::write_text(dir / L"a" / L"\u00fcml\u00e4ut \U0001F600.txt", "333");
  {
    // The time is set after the text was written, since a later write would move it again, and the
    // block ends f before the walk starts. The value has a remainder of 123 ms, so a time cut to
    // whole seconds would be noticed.
    File f = File::open(dir / "top.txt", {.write = true});
    f.set_modified_ms(1'234'567'890'123);
  }
  std::vector<std::string> order;
  std::map<std::string, WalkEntry> seen;
  walk_directory(dir.path(), [&](const WalkEntry& e) {
    std::string rel = slashed(e.relative);
    EXPECT_EQ(e.path, dir.path() / e.relative);
    order.push_back(rel);
    seen[rel] = e;
    return WalkAction::Continue;
  });
  const std::map<std::string, std::pair<EntryKind, std::uint64_t>> expected = {
      {"top.txt", {EntryKind::File, 1}},
      {"empty", {EntryKind::Folder, 0}},
      {"a", {EntryKind::Folder, 0}},
      {"a/two.txt", {EntryKind::File, 2}},
      {"a/\u00fcml\u00e4ut \U0001F600.txt", {EntryKind::File, 3}},
      {"a/b", {EntryKind::Folder, 0}},
      {"a/b/c", {EntryKind::Folder, 0}},
      {"a/b/c/deep.txt", {EntryKind::File, 4}},
  };
  // order keeps repeated visits while seen collapses them, so comparing the size of order catches
  // an entry reported twice as well as an extra one. It also lets the positions below be looked up
  // without a missing name.
  ASSERT_EQ(order.size(), expected.size());
  for (const auto& [rel, facts] : expected) {
    ASSERT_TRUE(seen.count(rel)) << rel;
    EXPECT_EQ(seen[rel].kind, facts.first) << rel;
    EXPECT_EQ(seen[rel].size, facts.second) << rel;
    // Depth counts from 1 for the root's direct entries: "top.txt" has no slash and gives 1,
    // "a/b/c/deep.txt" has three and gives 4.
    EXPECT_EQ(seen[rel].depth, 1 + std::count(rel.begin(), rel.end(), '/')) << rel;
  }
  EXPECT_EQ(seen["top.txt"].modified_ms, 1'234'567'890'123);
  auto at = [&](const std::string& rel) { return std::find(order.begin(), order.end(), rel) - order.begin(); };
  EXPECT_LT(at("a"), at("a/two.txt"));
  EXPECT_LT(at("a/b"), at("a/b/c"));
  EXPECT_LT(at("a/b/c"), at("a/b/c/deep.txt"));
  // Depth first: a's subtree is not interleaved with its siblings.
  auto first_in_a = at("a");
  auto last_in_a = at("a/b/c/deep.txt");
  // Siblings may come in either order, so the two outside entries may stand before "a" or after
  // deep.txt, but not between them.
  for (const char* outside : {"top.txt", "empty"}) {
    EXPECT_TRUE(at(outside) < first_in_a || at(outside) > last_in_a) << outside;
  }
}

TEST(WalkDirectory, SkipSubtreeLeavesOutWhatAFolderHolds) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "skip" / "inner");
  test::write_text(dir / "skip" / "inner" / "f.txt", "x");
  test::write_text(dir / "skip" / "g.txt", "x");
  std::filesystem::create_directory(dir / "keep");
  test::write_text(dir / "keep" / "h.txt", "x");
  std::vector<std::string> seen;
  walk_directory(dir.path(), [&](const WalkEntry& e) {
    seen.push_back(slashed(e.relative));
    // The skipped folder is itself reported; only what lies below it is left out. Of the six
    // entries created, inner, f.txt and g.txt must not show up.
    return e.relative == "skip" ? WalkAction::SkipSubtree : WalkAction::Continue;
  });
  // Sorted because this test makes no demand on the order of siblings.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"keep", "keep/h.txt", "skip"}));
}

TEST(WalkDirectory, ErrorsNameWhereTheyHappened) {
  test::TempDir dir;
  int visits = 0;
  auto count = [&](const WalkEntry&) {
    ++visits;
    return WalkAction::Continue;
  };
  test::write_text(dir / "file.txt", "x");
  // Each root is paired with the error kind it must give. The last one has a NUL inside the name,
  // so the wide string needs an explicit length; built from the pointer alone it would end before
  // "tail" and name the plain folder.
  const std::pair<std::filesystem::path, OsErrorKind> cases[] = {
      {dir / "missing", OsErrorKind::NotFound},
      {dir / "missing" / "deeper", OsErrorKind::NotFound},
      {dir / "file.txt", OsErrorKind::Other},
      {std::filesystem::path(dir.path().native() + std::wstring(L"\0tail", 6)), OsErrorKind::InvalidInput},
  };
  for (const auto& [root, kind] : cases) {
    try {
      walk_directory(root, count);
      ADD_FAILURE() << root << " was walked";
    } catch (const WalkError& e) {
      EXPECT_EQ(e.kind(), kind) << root;
      // The error carries the root as it was passed in, also for "missing/deeper", where the
      // parent is already absent.
      EXPECT_EQ(e.path(), root);
      EXPECT_NE(std::string(e.what()).find(" (os error "), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(visits, 0);
  // An empty folder is no error.
  std::filesystem::create_directory(dir / "empty");
  walk_directory(dir / "empty", count);
  EXPECT_EQ(visits, 0);
}

TEST(WalkDirectory, WhatVisitThrowsPassesThrough) {
  test::TempDir dir;
  test::write_text(dir / "a.txt", "x");
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // doesn't fit a visitor.
  EXPECT_THROW(walk_directory(dir.path(), [](const WalkEntry&) -> WalkAction { throw std::runtime_error("stop"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace brisvan::platform
#endif

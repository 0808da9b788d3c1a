/*
 * Checks the rules a list of offered files must meet: the count, the form of path and hash, names
 * that clash, and the total size. A valid list returns its total in bytes and a bad one throws,
 * which failure_of turns into text so that both outcomes compare as strings. Several tests also
 * fix the order of the checks, since a list with two faults must report a particular one.
 */
#include "transfer/validate.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace brisvan::transfer {
namespace {

const std::string HASH(64, 'a');

Entry entry(std::string path, std::uint64_t size = 1, std::string hash = HASH) {
  return Entry{std::move(path), size, std::move(hash), std::nullopt};
}

// An empty result means the list was accepted. Only Error is caught, so another exception type
// fails the test.
std::string failure_of(const std::vector<Entry>& entries) {
  try {
    validate_entries(entries);
    return "";
  } catch (const Error& e) {
    return e.what();
  }
}

std::vector<Entry> many(std::size_t n) {
  std::vector<Entry> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(entry("f" + std::to_string(i)));
  return out;
}

TEST(ValidateEntries, CountLimits) {
  EXPECT_EQ(failure_of({}), "Invalid number of files");
  EXPECT_EQ(validate_entries(many(1)), 1u);
  // Entries from many() are one byte each, so the returned total equals the number of files.
  EXPECT_EQ(validate_entries(many(20000)), 20000u);
  EXPECT_EQ(failure_of(many(20001)), "Invalid number of files");
}

TEST(ValidateEntries, HashForm) {
  for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                 std::string(63, 'a') + "g", std::string()}) {
    EXPECT_EQ(failure_of({entry("x", 1, bad)}), "Invalid file identity") << bad;
  }
  EXPECT_EQ(failure_of({entry("x", 1,
                              "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")}),
            "");
}

// Names that collide only under full Unicode lower-casing, and near misses that do not.
TEST(ValidateEntries, OverlappingNamesUnderFullLowerCasing) {
  struct Case {
    std::string a, b;
    bool collide;
  };
  const std::vector<Case> cases = {
      {"a.txt", "A.TXT", true},
      {"\u00C9t\u00E9", "\u00E9T\u00C9", true},  // Été / éTÉ
      {"\u0130", "i\u0307", true},               // İ lower-cases to two characters
      {"\u0130", "i", false},
      {"\u038C\u03A3", "\u03CC\u03C2", true},   // ΌΣ: final sigma
      {"\u038C\u03A3", "\u03CC\u03C3", false},  // ...so not the medial one
      {"\u03A3\u038C", "\u03C3\u03CC", true},   // a leading capital sigma is medial
      {"\u1E9E", "\u00DF", true},               // capital sharp s
      {"\u00DF", "ss", false},                  // lower-casing is not case folding
      {"\u212A", "k", true},                    // Kelvin sign
      {"dir/A", "DIR/a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of({entry(c.a), entry(c.b)}), c.collide ? "Overlapping file names" : "")
        << c.a << " vs " << c.b;
  }
}

TEST(ValidateEntries, FileOverlapsFolder) {
  EXPECT_EQ(failure_of({entry("docs"), entry("Docs/readme.md")}),
            "A file name overlaps a folder name");
  // Here the folder comes first and the file second, the reverse of the case above, and the clash
  // has to be found in both orders.
  EXPECT_EQ(failure_of({entry("a/b/c"), entry("A/B")}), "A file name overlaps a folder name");
  EXPECT_EQ(failure_of({entry("docs/a"), entry("docs/b")}), "");
  // Sharing leading letters is no overlap; a clash needs a whole path component.
  EXPECT_EQ(failure_of({entry("doc"), entry("docs/a")}), "");
}

TEST(ValidateEntries, TotalLimits) {
  // The bound is inclusive: the sum may equal it, and one byte more fails.
  EXPECT_EQ(validate_entries({entry("a", MAX_TRANSFER_BYTES - 5), entry("b", 5)}),
            MAX_TRANSFER_BYTES);
  EXPECT_EQ(failure_of({entry("a", MAX_TRANSFER_BYTES - 5), entry("b", 6)}),
            "Transfer is too large");
  // A plain 64-bit sum would wrap around to 0 here and look like a small transfer.
  EXPECT_EQ(failure_of({entry("a", UINT64_MAX - 1), entry("b", 2)}), "Transfer is too large");
  // The overlap check comes before the total bound.
  EXPECT_EQ(failure_of({entry("a", MAX_TRANSFER_BYTES), entry("a/b", 1)}),
            "A file name overlaps a folder name");
}

TEST(ValidateEntries, FirstEntryInListOrderDecides) {
  EXPECT_EQ(failure_of({entry("ok", 1, "BAD"), entry("bad/")}), "Invalid file identity");
  EXPECT_EQ(failure_of({entry("bad/"), entry("ok", 1, "BAD")}), "Invalid file path: bad/");
  // The clash shows at the second entry, so it is reported before the bad hash in the third.
  EXPECT_EQ(failure_of({entry("a"), entry("A"), entry("c", 1, "BAD")}), "Overlapping file names");
  EXPECT_EQ(failure_of({entry(std::string(4097, 'x'))}), "File path is too long");
}

}  // namespace
}  // namespace brisvan::transfer

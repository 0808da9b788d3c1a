/*
 * Checks that UUID text parses to one value whatever its accepted spelling, prints back in a
 * single canonical form, and is refused with an exact message otherwise. Text goes through
 * parse_uuid to a Uuid, and from there to its bytes, its text, an ordered set or a hash set. The
 * tests share only the canonical string, so they can run in any order.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

namespace brisvan {
namespace {

// Output is lower case with hyphens, so upper-case, braced and URN input has to lose its case and
// wrapper to match this.
constexpr const char* CANONICAL = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidTest, AcceptsEveryTextForm) {
  const char* forms[] = {
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10b1-426F-9247-Bb680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
      "Urn:Uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* form : forms) {
    // The loop checks every form on the same line, so the trace is what names the form that
    // failed.
    SCOPED_TRACE(form);
    EXPECT_EQ(parse_uuid(form).to_string(), CANONICAL);
  }
}

TEST(UuidTest, TextRoundTripsThroughBytes) {
  Uuid id = parse_uuid("00112233-4455-6677-8899-aabbccddeeff");
  // Bytes stand in the order the text shows them: the group 4455 is 0x44, 0x55, with no swapping.
  // Each byte differs, so a misplaced one shows up.
  Uuid::Octets expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(id.bytes(), expected);
  EXPECT_EQ(Uuid(expected).to_string(), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(id.is_nil());
}

struct Failure {
  std::string text;
  std::string reason;
};

TEST(UuidTest, RefusesWithTheReasonThatWins) {
  // Each text is paired with the full message expected. Positions count from 1, so the `g` in
  // 67e5g is at 5. A wrapper shifts them: the last digit, 36 when bare, is 37 after `{` and 45
  // after the nine characters of `urn:uuid:`. An unmatched wrapper is not stripped and counts
  // towards group 1, hence 9 for `{67e55044`.
  const Failure cases[] = {
      // no hyphen and not 32: the length decides, whatever the characters
      {"", "invalid length: found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
      {"67e5504410b1426f9247bb680e5fe0c8a", "invalid length: found 33"},
      {"not a uuid", "invalid length: found 10"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid length: found 34"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid length: found 41"},
      // 32: the plain form, where a hyphen is just a bad character
      {"67e5g04410b1426f9247bb680e5fe0c8", "invalid character: found `g` at 5"},
      {"67e55044-10b1-426f-9247-bb680e5f", "invalid character: found `-` at 9"},
      // 36: count, then lengths, then characters
      {"67e5504410b1426f9247bb680e5fe0c8abcd", "invalid group count: expected 5, found 1"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c", "invalid group count: expected 5, found 6"},
      {"67e550441-0b1-426f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 8, found 9"},
      {"67e55044-10b1-426f-92477-bb680e5fe0c", "invalid group length in group 4: expected 4, found 5"},
      {"z7e55044-10b1-426f-9247-bb680e5fe0cz", "invalid character: found `z` at 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cz", "invalid character: found `z` at 36"},
      {"67e5-044-10b1-426f-9247-bb680e5fe0cz", "invalid group count: expected 5, found 6"},
      // indices count characters, not bytes
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xc3\xa9", "invalid character: found `\xc3\xa9` at 36"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xff", "invalid character: found `\xef\xbf\xbd` at 36"},
      // wrapped forms: indices include the wrapper
      {"{67e55044-10b1-426f-9247-bb680e5fe0cz}", "invalid character: found `z` at 37"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 8, found 9"},
      {"[67e55044-10b1-426f-9247-bb680e5fe0c8]", "invalid group length in group 1: expected 8, found 9"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c}", "invalid group length in group 5: expected 12, found 11"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cx", "invalid character: found `x` at 45"},
      {"URN:UUID:67e55044+10b1-426f-9247-bb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"urn:uuix:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 8, found 17"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8a", "invalid group length in group 5: expected 12, found 13"},
      // other lengths with a hyphen are read as groups
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 5: expected 12, found 11"},
      {"67e55044-10b1-426f", "invalid group count: expected 5, found 3"},
      {"-", "invalid group count: expected 5, found 2"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8-", "invalid group count: expected 5, found 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_uuid(c.text);
      // Reached only when parsing did not throw. It is non-fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const UuidParseError& e) {
      // The whole message is compared, so a change of wording has to be made in the table too.
      EXPECT_EQ(e.message(), c.reason);
      EXPECT_EQ(e.cause(), nullptr);
    }
  }
}

TEST(UuidTest, GeneratedV4HasVersionAndVariantAndDiffers) {
  std::set<Uuid> seen;
  for (int i = 0; i < 200; ++i) {
    Uuid id = Uuid::generate_v4();
    std::string text = id.to_string();
    // Fatal on purpose: the indexing below needs all 36 characters.
    ASSERT_EQ(text.size(), 36u);
    // Index 14 opens the third group (8 + 1 + 4 + 1), which holds the version digit.
    EXPECT_EQ(text[14], '4');
    // Index 19 opens the fourth group. Its top two bits are 10, which leaves only 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(parse_uuid(text), id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidTest, OrdersByBytesAndHashesEqualValuesAlike) {
  // The low value has its large byte last and the high one a 1 first, so a comparison starting
  // from the last byte would reverse them.
  Uuid low = parse_uuid("00000000-0000-0000-0000-0000000000ff");
  Uuid high = parse_uuid("01000000-0000-0000-0000-000000000000");
  EXPECT_LT(low, high);
  EXPECT_NE(low, high);
  EXPECT_EQ(parse_uuid("01000000000000000000000000000000"), high);

  // Three values go in but two remain, since the braced text equals high.
  std::unordered_set<Uuid> set{low, high, parse_uuid("{01000000-0000-0000-0000-000000000000}")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(parse_uuid("urn:uuid:00000000-0000-0000-0000-0000000000FF")));
}

}  // namespace
}  // namespace brisvan

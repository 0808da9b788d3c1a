/*
 * Checks how records, tagged records and enumerations are read from JSON and written back,
 * comparing one string for each input: the compact output, or "error: " and the message. There are
 * two paths: round reads T straight from a Reader, while round_buffered parses a Value first and
 * builds T from that. Running similar inputs through both shows where the paths differ in what
 * they accept and in how they word a refusal.
 */
#include <gtest/gtest.h>

#include "outcome.hpp"
#include "records.hpp"

namespace brisvan::json::test {
namespace {

using namespace sample;

// Read straight from a bytes reader, then written back.
template <class T>
std::string round(std::string_view text) {
  return outcome([&] {
    Reader r = Reader::bytes(as_bytes(text));
    return to_json(read_whole<T>(r));
  });
}

// Buffered first, then built from the buffered value (the errors have no position).
template <class T>
std::string round_buffered(std::string_view text) {
  return outcome([&] {
    Reader r = Reader::bytes(as_bytes(text));
    Value v = parse_value(r);
    return to_json(Codec<T>::from_value(v));
  });
}

// Holds views only, so the tables are built from literals and constants; an input put together at
// run time needs a std::string that outlives its use, as in the deep nesting test.
struct Case {
  std::string_view input;
  std::string_view expected;
};

// The written form of a full Outer: members in declared order, the id in lower case with hyphens.
// It must come back unchanged, and other spellings of the same record are expected to end up as
// this text.
constexpr std::string_view OUTER_TEXT =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","inner":{"a":"x","b":1},"when":-5,"tags":["t"],"note":"n"})";

TEST(JsonRecords, PlainRecordStraightFromReader) {
  // An object may leave out `when` and `note`, which become null and an empty string, but an array
  // needs all five elements. A missing member is reported at the closing brace, and the first one
  // in declared order is named, so `{}` blames `id`. A duplicate is reported after the key and any
  // space behind it, before the colon is counted: column 32 for `"inner":`, 33 for `"inner" :`.
  const Case cases[] = {
      {OUTER_TEXT, OUTER_TEXT},
      {R"({"note":"n","tags":["t"],"when":-5,"inner":{"b":1,"a":"x"},"id":"67E5504410B1426F9247BB680E5FE0C8"})",
       OUTER_TEXT},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",["x",1],-5,["t"],"n"])", OUTER_TEXT},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","inner":["x",1],"tags":[]})",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","inner":{"a":"x","b":1},"when":null,"tags":[],"note":""})"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","inner":["x",1],"when":null,"tags":[],"x":{"y":[1,2]}})",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","inner":{"a":"x","b":1},"when":null,"tags":[],"note":""})"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",["x",1],null,[]])",
       "error: invalid length 4, expected struct Outer with 5 elements at line 1 column 56"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",["x",1],-5,["t"],"n",7])",
       "error: trailing characters at line 1 column 62"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",["x",1],-5,["t"],"n",])", "error: trailing comma at line 1 column 62"},
      {R"({"inner":{"a":"x","b":1},"inner":{}})", "error: duplicate field `inner` at line 1 column 32"},
      {R"({"inner":{"a":"x","b":1},"inner" :{}})", "error: duplicate field `inner` at line 1 column 33"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","tags":[]})",
       "error: missing field `inner` at line 1 column 55"},
      {"{}", "error: missing field `id` at line 1 column 2"},
      {R"({"x":[[[[1]]]],"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       "error: missing field `inner` at line 1 column 59"},
      {R"({"inner":{"a":"x"}})", "error: missing field `b` at line 1 column 18"},
      {"{\n  \"inner\": {\"a\": \"x\"}\n}", "error: missing field `b` at line 2 column 21"},
      {R"({"inner":"s"})", "error: invalid type: string \"s\", expected struct Inner at line 1 column 12"},
      {R"({"note":null})", "error: invalid type: null, expected a string at line 1 column 12"},
      {R"({"when":1.5})", "error: invalid type: floating point `1.5`, expected i64 at line 1 column 11"},
      {"5", "error: invalid type: integer `5`, expected struct Outer at line 1 column 1"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {R"({"id":"x"})", "error: UUID parsing failed: invalid length: found 1 at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(round<Outer>(c.input), c.expected) << c.input;
}

// An undeclared member of a plain record is skipped without spending the nesting budget: 1000
// levels pass here, while a tagged record, which buffers its members, already fails with 127
// arrays inside it.
TEST(JsonRecords, UndeclaredMemberOfAnyDepthIsSkipped) {
  std::string deep = std::string(1000, '[') + std::string(1000, ']');
  std::string text = R"({"x":)" + deep + R"(,"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","inner":["x",1],"tags":[]})";
  EXPECT_EQ(round<Outer>(text),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","inner":{"a":"x","b":1},"when":null,"tags":[],"note":""})");
}

TEST(JsonRecords, PlainRecordFromBufferedValue) {
  // The duplicate `inner` is still found here, so a Value has to keep both members of the same
  // name instead of merging them. Arrays that are too long and too short get different wording:
  // six elements give "expected 5 elements in sequence", one gives "expected struct Outer with 5
  // elements".
  const Case cases[] = {
      {OUTER_TEXT, OUTER_TEXT},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",["x",1],-5,["t"],"n"])", OUTER_TEXT},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",["x",1],-5,["t"],"n",7])",
       "error: invalid length 6, expected 5 elements in sequence"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",["x",1,2],-5,["t"],"n"])",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8"])", "error: invalid length 1, expected struct Outer with 5 elements"},
      {R"({"inner":{"a":"x","b":1},"inner":{}})", "error: duplicate field `inner`"},
      {R"({"tags":[]})", "error: missing field `id`"},
      {R"({"inner":true})", "error: invalid type: boolean `true`, expected struct Inner"},
      {"null", "error: invalid type: null, expected struct Outer"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_buffered<Outer>(c.input), c.expected) << c.input;
}

TEST(JsonRecords, TaggedRecordStraightFromReader) {
  // The tag may stand anywhere in the object, so the other members are buffered until the variant
  // is known. That decides which errors have a position: a bad tag or broken syntax does, a wrong
  // member of the variant does not. `[1,]` for `r` therefore fails as a trailing comma at column
  // 25, before its type matters. In the array form the tag is not counted, so `["circle",1,2]` has
  // length 2. Undeclared members are refused by `circle` but ignored by `square` and `poly`.
  const Case cases[] = {
      {R"({"type":"circle","r":2})", R"({"type":"circle","r":2})"},
      {R"({"r":2,"type":"circle"})", R"({"type":"circle","r":2})"},
      {R"(["circle",2])", R"({"type":"circle","r":2})"},
      {R"({"type":"poly","n":3,"x":1})", R"({"type":"poly","n":3})"},
      {R"({"type":"square","x":[1]})", R"({"type":"square"})"},
      {R"(["square"])", R"({"type":"square"})"},
      {R"(["square",1])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"circle","r":2,"x":1})", "error: unknown field `x`, expected `r`"},
      {R"({"type":"circle"})", "error: missing field `r`"},
      {R"({"type":"circle","r":2,"r":3})", "error: duplicate field `r`"},
      {R"(["circle"])", "error: invalid length 0, expected struct variant Shape::Circle with 1 element"},
      {R"(["circle",1,2])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"circle","r":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"r":2})", "error: missing field `type` at line 1 column 7"},
      {"[]", "error: missing field `type` at line 1 column 2"},
      {R"({"type":"circle","type":"circle"})", "error: duplicate field `type` at line 1 column 23"},
      {R"({"type":"Circle"})",
       "error: unknown variant `Circle`, expected one of `circle`, `square`, `poly` at line 1 column 16"},
      {R"({"type":1})", "error: invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"("circle")", "error: invalid type: string \"circle\", expected internally tagged enum Shape at line 1 column 8"},
      {R"({"type":"circle","r":[1,]})", "error: trailing comma at line 1 column 25"},
      // The variant is built before what follows is looked at.
      {R"({"type":"circle","r":"2"} x)", "error: invalid type: string \"2\", expected u64"},
      {R"({"type":"circle","r":2} x)", "error: trailing characters at line 1 column 25"},
  };
  for (const auto& c : cases) EXPECT_EQ(round<Shape>(c.input), c.expected) << c.input;
}

TEST(JsonRecords, TaggedRecordInsideBufferedValue) {
  // Within a buffered value the tag may also be the variant's index: `"type":0` is `circle`, and
  // `[2,4]` is `poly` with n 4. Index 3 is out of range, and -1 is not taken as an index at all.
  // Straight from a reader a number is refused as a tag, as `{"type":1}` shows in the test above.
  const Case cases[] = {
      {R"({"type":"wrap","shape":{"type":"circle","r":1},"id":5})",
       R"({"type":"wrap","shape":{"type":"circle","r":1},"id":5})"},
      {R"({"id":5,"shape":{"r":1,"type":0},"type":"wrap"})", R"({"type":"wrap","shape":{"type":"circle","r":1},"id":5})"},
      {R"(["wrap",[2,4],5])", R"({"type":"wrap","shape":{"type":"poly","n":4},"id":5})"},
      {R"({"type":"wrap","shape":["square"],"id":5})", R"({"type":"wrap","shape":{"type":"square"},"id":5})"},
      {R"({"type":"wrap","shape":{"type":3},"id":5})",
       "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type":"wrap","shape":{"type":-1},"id":5})",
       "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":"wrap","shape":{"type":"square","type":"square"},"id":5})", "error: duplicate field `type`"},
      {R"({"type":"wrap","shape":{},"id":5})", "error: missing field `type`"},
      {R"({"type":"wrap","shape":[],"id":5})", "error: missing field `type`"},
      {R"({"type":"wrap","shape":"x","id":5})",
       "error: invalid type: string \"x\", expected internally tagged enum Shape"},
      {R"({"type":"wrap","shape":{"type":"hex"},"id":5})",
       "error: unknown variant `hex`, expected one of `circle`, `square`, `poly`"},
      {R"({"type":"wrap","shape":{"type":"circle","r":1,"q":0},"id":5})", "error: unknown field `q`, expected `r`"},
      {R"({"type":"wrap","id":5,"extra":1})", "error: missing field `shape`"},
      {R"({"type":"ping","a":1})", R"({"type":"ping"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(round<Event>(c.input), c.expected) << c.input;
}

TEST(JsonRecords, TaggedRecordSpendsBudgetOnEverythingInside) {
  auto text = [](int inner) {
    return R"({"type":"ping","x":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
  };
  // The object takes one level itself, so 126 arrays make 127 levels and pass, though `ping`
  // ignores `x`. One more array fails at its own bracket: the text before the arrays is 19 bytes
  // long, and 19 + 127 is column 146.
  EXPECT_EQ(round<Event>(text(126)), R"({"type":"ping"})");
  EXPECT_EQ(round<Event>(text(127)), "error: recursion limit exceeded at line 1 column 146");
}

TEST(JsonRecords, EnumerationStraightFromReader) {
  auto read = [](std::string_view text) {
    return outcome([&] {
      Reader r = Reader::bytes(as_bytes(text));
      auto c = Codec<Color>::read(r);
      expect_end(r);
      // The object form must give back the level it took. This has to be an EXPECT: an ASSERT
      // returns without a value, which a lambda returning a string does not allow.
      EXPECT_EQ(r.remaining_depth(), JSON_DEPTH_LIMIT);
      return to_json(c);
    });
  };
  // The object form takes exactly one known name with null. A second member is refused at column
  // 13, the last byte of `null`, as the comma after it is not yet counted.
  const Case cases[] = {
      {R"("red")", R"("red")"},
      {R"( "blue" )", R"("blue")"},
      {R"({"green":null})", R"("green")"},
      {R"( { "green" : null } )", R"("green")"},
      {R"("Red")", "error: unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 5"},
      {R"({"pink":null})", "error: unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 7"},
      {"{}", "error: expected value at line 1 column 2"},
      {"{", "error: EOF while parsing an object at line 1 column 1"},
      {"{1:null}", "error: key must be a string at line 1 column 2"},
      {R"({"green":1})", "error: invalid type: integer `1`, expected unit at line 1 column 10"},
      {R"({"green":nil})", "error: expected ident at line 1 column 11"},
      {R"({"green":null,"red":null})", "error: expected value at line 1 column 13"},
      {R"({"green":null)", "error: EOF while parsing an object at line 1 column 13"},
      {R"({"green")", "error: EOF while parsing an object at line 1 column 8"},
      {R"({"green":)", "error: EOF while parsing a value at line 1 column 9"},
      {"1", "error: expected value at line 1 column 1"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.input), c.expected) << c.input;
}

TEST(JsonRecords, EnumerationFromBufferedValue) {
  // The buffered path is looser in one point and stricter in none shown: an empty object passes
  // for the unit value, a filled one does not. The number of members is checked first, so two
  // known names are refused as a map without a single key.
  const Case cases[] = {
      {R"("red")", R"("red")"},
      {R"({"blue":null})", R"("blue")"},
      {R"({"blue":{}})", R"("blue")"},
      {"{}", "error: invalid value: map, expected map with a single key"},
      {R"({"red":null,"blue":null})", "error: invalid value: map, expected map with a single key"},
      {R"({"blue":1})", "error: invalid type: integer `1`, expected unit"},
      {R"({"blue":{"a":1}})", "error: invalid type: map, expected unit"},
      {R"({"pink":null})", "error: unknown variant `pink`, expected one of `red`, `green`, `blue`"},
      {"1", "error: invalid type: integer `1`, expected string or map"},
      {"[]", "error: invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_buffered<Color>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace brisvan::json::test

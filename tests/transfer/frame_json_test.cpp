/*
 * Checks how frames are written as JSON and read back, down to the exact bytes and error texts.
 * The first test takes writing and reading apart, comparing text one way and frames the other. The
 * rest go through reread, which parses and writes again, while outcome turns an exception into a
 * string starting with "error: ", so one column of a table can hold a good result or a failure.
 */
#include "transfer/frame_json.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace brisvan::transfer {
namespace {

// Parentheses matter: braces would choose the initializer list constructor and give the two
// characters "@a".
const std::string ID(64, 'a');
const std::string HASH(64, 'b');

// Catches what derives from std::exception; anything else passes through and fails the test.
std::string outcome(const std::function<std::string()>& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// Input comes back in the writer's own form, with `type` first and without the fields the reader
// skipped. The array ["ack"] returns as {"type":"ack"}, so one expected text can stand for several
// inputs.
std::string reread(std::string_view text) {
  return outcome([&] { return frame_to_json(parse_frame(as_bytes(text))); });
}

TEST(FrameJson, EveryVariantWritesItsTextAndReadsBack) {
  // In the raw strings a backslash belongs to the JSON, so the writer must produce those escapes
  // from the real quotes and newline on the left. The last row is an ordinary literal because it
  // needs the bytes C3 A9: they are written unchanged, while the tab and the backslash are
  // escaped.
  const std::pair<Frame, std::string> cases[] = {
      {Frame{Frame::Files{ID, {Entry{"docs/a.txt", 12, HASH, std::nullopt}, Entry{"b", 0, HASH, -1}}}},
       R"({"type":"files","id":")" + ID + R"(","entries":[{"path":"docs/a.txt","size":12,"hash":")" + HASH +
           R"(","modified_ms":null},{"path":"b","size":0,"hash":")" + HASH + R"(","modified_ms":-1}]})"},
      {Frame{Frame::Files{"", {}}}, R"({"type":"files","id":"","entries":[]})"},
      {Frame{Frame::Plan{{0, std::nullopt, 512}}}, R"({"type":"plan","offsets":[0,null,512]})"},
      {Frame{Frame::Plan{}}, R"({"type":"plan","offsets":[]})"},
      {Frame{Frame::Ack{}}, R"({"type":"ack"})"},
      {Frame{Frame::Complete{}}, R"({"type":"complete"})"},
      {Frame{Frame::Refused{"No \"space\"\n"}}, R"({"type":"refused","reason":"No \"space\"\n"})"},
      {Frame{Frame::Text{"h\xC3\xA9\tllo\\"}}, "{\"type\":\"text\",\"body\":\"h\xC3\xA9\\tllo\\\\\"}"},
  };
  for (const auto& [frame, text] : cases) {
    EXPECT_EQ(frame_to_json(frame), text);
    EXPECT_EQ(parse_frame(as_bytes(text)), frame) << text;
  }
}

struct Case {
  std::string input;
  std::string expected;  // the frame written back, or "error: <message>"
};

// An object may put `type` anywhere, an array has it first. Errors met while the type is being
// looked for carry a line and column, as does broken JSON; errors about the fields of a known
// variant do not. Unknown fields are skipped in `ack`, `complete` and entries but refused in the
// other variants.
TEST(FrameJson, ReadingRules) {
  // Three inputs below must end as this text. A missing modified_ms reads as null in an object,
  // but the array form needs all four elements, so ["p",1,"h"] fails with length 3.
  const std::string entry = R"({"path":"p","size":1,"hash":"h","modified_ms":null})";
  // 18446744073709551615 is kept exactly, but one more no longer fits u64 and is read as floating
  // point, hence "invalid type". By contrast 9223372036854775808 is still an integer, so for the
  // signed modified_ms it is an "invalid value". Columns count from 1: {"type":"ack"} has 14
  // characters, which puts the stray x at 15. In the last row the byte FF is the 24th, but the
  // error names column 25, the closing quote.
  const Case cases[] = {
      {R"({"offsets":[null,7],"type":"plan"})", R"({"type":"plan","offsets":[null,7]})"},
      {R"(["plan",[null,7]])", R"({"type":"plan","offsets":[null,7]})"},
      {R"({"type":"ack","id":"x","extra":[1,2]})", R"({"type":"ack"})"},
      {R"(["ack"])", R"({"type":"ack"})"},
      {R"(["ack",1])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"complete","type2":{}})", R"({"type":"complete"})"},
      {R"({"type":"text","body":"hi","x":1})", "error: unknown field `x`, expected `body`"},
      {R"({"type":"files","id":"i","entries":[],"size":1})", "error: unknown field `size`, expected `id` or `entries`"},
      {R"({"type":"refused","reason":"r","x":1})", "error: unknown field `x`, expected `reason`"},
      {R"({"type":"plan","offsets":[],"x":1})", "error: unknown field `x`, expected `offsets`"},
      {R"({"type":"files"})", "error: missing field `id`"},
      {R"({"type":"files","id":"i"})", "error: missing field `entries`"},
      {R"({"a":1})", "error: missing field `type` at line 1 column 7"},
      {"[]", "error: missing field `type` at line 1 column 2"},
      {R"({"offsets":[1],"type":"plan","type":"plan"})", "error: duplicate field `type` at line 1 column 35"},
      {R"({"type":"plan","offsets":[],"offsets":[]})", "error: duplicate field `offsets`"},
      {R"({"type":"Plan"})",
       "error: unknown variant `Plan`, expected one of `files`, `plan`, `ack`, `complete`, `refused`, `text` at line 1 "
       "column 14"},
      {R"({"type":1})", "error: invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "error: invalid type: null, expected variant identifier at line 1 column 12"},
      {R"("x")", "error: invalid type: string \"x\", expected internally tagged enum Frame at line 1 column 3"},
      {"7", "error: invalid type: integer `7`, expected internally tagged enum Frame at line 1 column 1"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"?", "error: expected value at line 1 column 1"},
      {R"(["plan"])", "error: invalid length 0, expected struct variant Frame::Plan with 1 element"},
      {R"(["files","i"])", "error: invalid length 1, expected struct variant Frame::Files with 2 elements"},
      {R"(["refused","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"text","body":null})", "error: invalid type: null, expected a string"},
      {R"({"type":"text","body":""})", R"({"type":"text","body":""})"},
      // Offsets.
      {R"({"type":"plan","offsets":[0,18446744073709551615,null]})",
       R"({"type":"plan","offsets":[0,18446744073709551615,null]})"},
      {R"({"type":"plan","offsets":[-1]})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"plan","offsets":[1.0]})", "error: invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"plan","offsets":[18446744073709551616]})",
       "error: invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"type":"plan","offsets":["1"]})", "error: invalid type: string \"1\", expected u64"},
      {R"({"type":"plan","offsets":{}})", "error: invalid type: map, expected a sequence"},
      // Entries inside a frame.
      {R"({"type":"files","id":"i","entries":[{"path":"p","size":1,"hash":"h"}]})",
       R"({"type":"files","id":"i","entries":[)" + entry + "]}"},
      {R"({"type":"files","id":"i","entries":[{"hash":"h","x":[{}],"size":1,"path":"p"}]})",
       R"({"type":"files","id":"i","entries":[)" + entry + "]}"},
      {R"({"type":"files","id":"i","entries":[["p",1,"h",null]]})",
       R"({"type":"files","id":"i","entries":[)" + entry + "]}"},
      {R"({"type":"files","id":"i","entries":[["p",1,"h"]]})",
       "error: invalid length 3, expected struct Entry with 4 elements"},
      {R"({"type":"files","id":"i","entries":[["p",1,"h",null,5]]})",
       "error: invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"files","id":"i","entries":[{"path":"p","hash":"h"}]})", "error: missing field `size`"},
      {R"({"type":"files","id":"i","entries":[{"path":"p","path":"q"}]})", "error: duplicate field `path`"},
      {R"({"type":"files","id":"i","entries":[{"path":"p","size":null,"hash":"h"}]})",
       "error: invalid type: null, expected u64"},
      {R"({"type":"files","id":"i","entries":[{"path":"p","size":1,"hash":"h","modified_ms":9223372036854775808}]})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"files","id":"i","entries":[{"path":"p","size":1,"hash":"h","modified_ms":1e30}]})",
       "error: invalid type: floating point `1e30`, expected i64"},
      {R"({"type":"files","id":"i","entries":["p"]})", "error: invalid type: string \"p\", expected struct Entry"},
      {R"({"type":"files","id":"i","entries":{}})", "error: invalid type: map, expected a sequence"},
      // What follows the frame.
      {"{\"type\":\"ack\"} \n", R"({"type":"ack"})"},
      {R"({"type":"ack"}x)", "error: trailing characters at line 1 column 15"},
      {R"({"type":"ack"}{})", "error: trailing characters at line 1 column 15"},
      {"{\"type\":\"text\",\"body\":\"\xFF\"}", "error: invalid unicode code point at line 1 column 25"},
  };
  for (const auto& c : cases) EXPECT_EQ(reread(c.input), c.expected) << c.input;
}

TEST(FrameJson, NestingLimitCountsFromTheFrame) {
  // The arrays sit in a field that `ack` ignores, so the limit must hold for skipped values too.
  auto ack = [](int inner) {
    return R"({"type":"ack","x":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
  };
  // The frame's own object is the first level: 126 arrays make 127 levels, which pass.
  EXPECT_EQ(reread(ack(126)), R"({"type":"ack"})");
  // Level 128 fails at the bracket that opens it. The text before the arrays has 18 characters, so
  // the 127th bracket is at column 18 + 127 = 145.
  EXPECT_EQ(reread(ack(127)), "error: recursion limit exceeded at line 1 column 145");
}

}  // namespace
}  // namespace brisvan::transfer

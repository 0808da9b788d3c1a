/*
 * Checks which JSON texts the reader accepts, and the exact message and position it gives for the
 * rest. A shared table is run through the bytes reader and again through the text reader,
 * comparing the value written back or the error text. Further tests cover the nesting limit, the
 * skipper, which passes over a value without building it, and the step functions that walk arrays
 * and objects one element at a time. Expected columns count bytes, so an edit to an input usually
 * moves the number in its message.
 */
#include <gtest/gtest.h>

#include "outcome.hpp"

namespace brisvan::json::test {
namespace {

struct Case {
  std::string_view input;
  std::string_view expected;  // the value written back, or "error: <message>"
};

const Case SYNTAX_CASES[] = {
    {"", "error: EOF while parsing a value at line 1 column 0"},
    {"   ", "error: EOF while parsing a value at line 1 column 3"},
    {"\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
    {" {} \r\n\t", "{}"},
    {"{} {}", "error: trailing characters at line 1 column 4"},
    {"1 2", "error: trailing characters at line 1 column 3"},
    {"{\"a\":1}x", "error: trailing characters at line 1 column 8"},
    {"[1,]", "error: trailing comma at line 1 column 4"},
    {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
    {"[1,", "error: EOF while parsing a value at line 1 column 3"},
    {"[1", "error: EOF while parsing a list at line 1 column 2"},
    {"[", "error: EOF while parsing a list at line 1 column 1"},
    {"{\"a\":1,}", "error: trailing comma at line 1 column 8"},
    {"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
    {"{\"a\"", "error: EOF while parsing an object at line 1 column 4"},
    {"{\"a\":1,", "error: EOF while parsing a value at line 1 column 7"},
    {"{1:2}", "error: key must be a string at line 1 column 2"},
    {"{\"a\":1,2:3}", "error: key must be a string at line 1 column 8"},
    {"{\"a\":1 \"b\":2}", "error: expected `,` or `}` at line 1 column 8"},
    {"nul", "error: EOF while parsing a value at line 1 column 3"},
    {"nulx", "error: expected ident at line 1 column 4"},
    {"trux", "error: expected ident at line 1 column 4"},
    {"fals", "error: EOF while parsing a value at line 1 column 4"},
    {"x", "error: expected value at line 1 column 1"},
    {"[}", "error: expected value at line 1 column 2"},
    {"\n\n  x", "error: expected value at line 3 column 3"},
    {"[\n1,\n]", "error: trailing comma at line 3 column 1"},
    // Strings.
    {"\"abc", "error: EOF while parsing a string at line 1 column 4"},
    {"\"a\nb\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"\"a\tb\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"a\\nb\"", "\"a\\nb\""},
    {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u0001\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\\u0001\""},
    {"\"\\q\"", "error: invalid escape at line 1 column 3"},
    {"\"\\", "error: EOF while parsing a string at line 1 column 2"},
    {"\"\\u12\"", "error: EOF while parsing a string at line 1 column 6"},
    {"\"\\u12G4\"", "error: invalid escape at line 1 column 7"},
    {"\"\\uDC00\"", "error: lone leading surrogate in hex escape at line 1 column 7"},
    {"\"\\uD800\"", "error: unexpected end of hex escape at line 1 column 8"},
    {"\"\\uD800\\n\"", "error: unexpected end of hex escape at line 1 column 9"},
    {"\"\\uD800\\u0041\"", "error: lone leading surrogate in hex escape at line 1 column 13"},
    {"\"\\uD800", "error: EOF while parsing a string at line 1 column 7"},
    {"\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\""},
    {"\"\\uFFFF\"", "\"\xEF\xBF\xBF\""},
    {"\"\xFF\"", "error: invalid unicode code point at line 1 column 3"},
    {"\"\xED\xA0\x80\"", "error: invalid unicode code point at line 1 column 5"},
    {"\"\xC3\xA9\"", "\"\xC3\xA9\""},
    // Numbers.
    {"0", "0"},
    {"-0", "-0.0"},
    {"01", "error: invalid number at line 1 column 2"},
    {"-", "error: EOF while parsing a value at line 1 column 1"},
    {"-a", "error: invalid number at line 1 column 2"},
    {"1.", "error: EOF while parsing a value at line 1 column 2"},
    {"1.e5", "error: invalid number at line 1 column 3"},
    {"1e", "error: EOF while parsing a value at line 1 column 2"},
    {"1e+", "error: EOF while parsing a value at line 1 column 3"},
    {"1ex", "error: invalid number at line 1 column 3"},
    {"1e400", "error: number out of range at line 1 column 5"},
    {"1e-400", "0.0"},
    {"+1", "error: expected value at line 1 column 1"},
    {"18446744073709551615", "18446744073709551615"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"[1.5,-2,3e2]", "[1.5,-2,300.0]"},
};

TEST(JsonSyntax, BytesReaderCases) {
  for (const auto& c : SYNTAX_CASES) {
    EXPECT_EQ(read_any_bytes(c.input), c.expected) << "input: " << c.input;
  }
}

// Runs the same table through the other kind of reader, so a difference in either wording or
// position between the two shows up here.
TEST(JsonSyntax, TextReaderAgreesOnValidText) {
  for (const auto& c : SYNTAX_CASES) {
    // The rows left out hold bytes that are not UTF-8: a lone FF, and ED A0 80, which encodes a
    // surrogate. They are picked by their expected message, so a new row with that message is left
    // out as well.
    if (c.expected.find("unicode code point") != std::string_view::npos) continue;
    EXPECT_EQ(read_any(Reader::text(c.input)), c.expected) << "input: " << c.input;
  }
}

TEST(JsonSyntax, DepthBudget) {
  // Builds balanced empty arrays, for instance "[[]]" for 2, which the writer gives back
  // unchanged; the input therefore serves as the expected output too.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_EQ(read_any_bytes(nested(127)), nested(127));
  // The limit falls between these two lines: 127 open arrays pass, and the 128th bracket is
  // refused at its own column.
  EXPECT_EQ(read_any_bytes(nested(128)), "error: recursion limit exceeded at line 1 column 128");
  // Closing a level gives the unit back: siblings do not add up.
  std::string siblings = "[" + nested(126) + "," + nested(126) + "]";
  // One outer array around two runs of 126 opens 253 arrays in total but is never more than 127
  // deep. A reader that forgot to give a level back on closing would fail in the second run.
  EXPECT_EQ(read_any_bytes(siblings), siblings);
}

TEST(JsonSyntax, SkipperNeedsNoBudgetAndChecksSyntax) {
  struct SkipCase {
    // An owning string, because the rows of 1000 brackets are built at run time and a view of such
    // a temporary would dangle.
    std::string input;
    std::string expected;
  };
  // The skipper is looser than the parser in some places and words some errors differently. It
  // passes 1000 nested arrays, the byte FF inside a string and 1e400, which the parser refuses for
  // depth, encoding and range. For "[1,]" it says "expected value" where the parser says "trailing
  // comma", and for an object ending in a comma it asks for a key. Escapes, control characters and
  // the form of numbers are still checked.
  const SkipCase cases[] = {
      {std::string(1000, '[') + std::string(1000, ']'), "skipped"},
      {std::string(1000, '{') , "error: key must be a string at line 1 column 2"},
      {"{\"a\":[1,{\"b\":\"\\u00e9\\\"\"}],\"c\":null}", "skipped"},
      {"[1,]", "error: expected value at line 1 column 4"},
      {"{\"a\":1,}", "error: key must be a string at line 1 column 8"},
      {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
      {"[\"\xFF\"]", "skipped"},
      {"[\"a\nb\"]", "error: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[\"\\x\"]", "error: invalid escape at line 1 column 4"},
      {"[01]", "error: invalid number at line 1 column 3"},
      {"[1e400]", "skipped"},
      {"[", "error: EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "error: EOF while parsing an object at line 1 column 6"},
      {"tru", "error: EOF while parsing a value at line 1 column 3"},
  };
  for (const auto& c : cases) {
    std::string got = outcome([&] {
      Reader r = Reader::bytes(as_bytes(c.input));
      skip_value(r);
      expect_end(r);
      // Reached when skipping succeeded, since an error leaves the lambda earlier. The budget must
      // be whole again, or values read after a skipped one would have fewer levels left.
      EXPECT_EQ(r.remaining_depth(), JSON_DEPTH_LIMIT);
      return std::string("skipped");
    });
    // Cut to 40 characters so that a failing row of 1000 brackets stays readable.
    EXPECT_EQ(got, c.expected) << "input: " << c.input.substr(0, 40);
  }
}

TEST(JsonSyntax, StepsBetweenElementsAndMembers) {
  // Drives the steps by hand as the inline readers do.
  auto list = [](std::string_view text) {
    return outcome([&] {
      Reader r = Reader::bytes(as_bytes(text));
      std::string out;
      begin_array(r);
      // Starts true and is handed to array_has_next on each pass; the loop does not change it
      // itself. It lets that step tell the first element, which has no comma before it, from the
      // later ones.
      bool first = true;
      while (array_has_next(r, first)) out += std::to_string(parse_u64(r)) + ";";
      end_array(r);
      expect_end(r);
      return out;
    });
  };
  EXPECT_EQ(list("[]"), "");
  EXPECT_EQ(list(" [ 1 , 2 ] "), "1;2;");
  EXPECT_EQ(list("[1,,2]"), "error: expected value at line 1 column 4");
  EXPECT_EQ(list("[1,2,]"), "error: trailing comma at line 1 column 6");
  EXPECT_EQ(list("[1;2]"), "error: expected `,` or `]` at line 1 column 3");

  auto object = [](std::string_view text) {
    return outcome([&] {
      Reader r = Reader::bytes(as_bytes(text));
      std::string out;
      begin_object(r);
      bool first = true;
      while (object_has_next_key(r, first)) {
        // The order is fixed: key, colon, value. The key is copied into the output before the
        // reader moves on to the colon.
        out += std::string(parse_key(r)) + "=";
        parse_object_colon(r);
        out += parse_string(r) + ";";
      }
      end_object(r);
      return out;
    });
  };
  EXPECT_EQ(object("{\"a\":\"x\",\"b\":\"y\"}"), "a=x;b=y;");
  EXPECT_EQ(object("{\"a\":\"x\",}"), "error: trailing comma at line 1 column 10");
  EXPECT_EQ(object("{\"a\":\"x\""), "error: EOF while parsing an object at line 1 column 8");
  // Input that ends where the colon should be counts as an unfinished object, not as a missing
  // colon; compare "{\"a\" 1}" in the table above.
  EXPECT_EQ(object("{\"a\""), "error: EOF while parsing an object at line 1 column 4");
  EXPECT_EQ(object("{\"a\":\"x\";"), "error: expected `,` or `}` at line 1 column 9");
}

}  // namespace
}  // namespace brisvan::json::test

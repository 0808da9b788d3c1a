/*
 * Checks the typed readers, which turn one JSON value into a C++ number, string, path, UUID, bool
 * or list, and the messages they give when the value has another type. READERS maps a name to a
 * function that reads a value and turns it into text, so one table of name, input and expected
 * text can drive readers with different result types. A second test feeds values already held in
 * memory to the matching _from_content functions, whose errors carry no position. The last one
 * fixes how floats are spelled, which the error messages depend on.
 */
#include <gtest/gtest.h>

#include "outcome.hpp"

namespace brisvan::json::test {
namespace {

using ReadFn = std::string (*)(Reader&);

// The word "none" cannot be mistaken for a number, so an absent value stays distinct from 0.
std::string opt(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "none"; }

// The lambdas capture nothing, which is what lets them convert to the plain function pointer
// ReadFn.
const struct {
  const char* reader;
  ReadFn read;
} READERS[] = {
    {"u64", [](Reader& r) { return std::to_string(parse_u64(r)); }},
    {"i64", [](Reader& r) { return std::to_string(parse_i64(r)); }},
    {"optional_i64", [](Reader& r) { return opt(parse_optional_i64(r)); }},
    {"string", [](Reader& r) { return parse_string(r); }},
    {"path", [](Reader& r) { return parse_path(r).string(); }},
    {"uuid", [](Reader& r) { return parse_uuid(r).to_string(); }},
    {"bool", [](Reader& r) { return std::string(parse_bool(r) ? "true" : "false"); }},
    {"path_list",
     [](Reader& r) {
       // A semicolon follows each item, also the last. An empty list thus gives empty text, while
       // a list of one empty string would give ";".
       std::string out;
       for (const auto& p : parse_path_list(r)) out += p.string() + ";";
       return out;
     }},
    {"string_list",
     [](Reader& r) {
       std::string out;
       for (const auto& s : parse_string_list(r)) out += s + ";";
       return out;
     }},
};

struct Case {
  // Must equal one of the names in READERS; the test stops at a row whose name is not found.
  std::string_view reader;
  std::string_view input;
  std::string_view expected;
};

// Messages show how a number was first read. 18446744073709551616 is one above the largest u64, so
// it has become a float and is an invalid type, while -1 is an integer outside the range and an
// invalid value. In the same way 9223372036854775808 still fits u64 and is an invalid value for
// i64, but -9223372036854775809 fits neither and is shown as a float. Scalars are reported after
// they were read, so null gives column 4; arrays and objects are reported before their bracket, so
// "[5]" gives column 0.
const Case CASES[] = {
    {"u64", "0", "0"},
    {"u64", " 18446744073709551615", "18446744073709551615"},
    {"u64", "18446744073709551616",
     "error: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
    {"u64", "-1", "error: invalid value: integer `-1`, expected u64 at line 1 column 2"},
    {"u64", "1.0", "error: invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
    {"u64", "1e2", "error: invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
    {"u64", "1e300", "error: invalid type: floating point `1e300`, expected u64 at line 1 column 5"},
    {"u64", "-0", "error: invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
    {"u64", "\"5\"", "error: invalid type: string \"5\", expected u64 at line 1 column 3"},
    {"u64", "\"a\\\"b\\n\"", "error: invalid type: string \"a\\\"b\\n\", expected u64 at line 1 column 8"},
    {"u64", "null", "error: invalid type: null, expected u64 at line 1 column 4"},
    {"u64", "[5]", "error: invalid type: sequence, expected u64 at line 1 column 0"},
    {"u64", " {}", "error: invalid type: map, expected u64 at line 1 column 1"},
    {"u64", "", "error: EOF while parsing a value at line 1 column 0"},
    {"u64", "?", "error: expected value at line 1 column 1"},
    {"i64", "-9223372036854775808", "-9223372036854775808"},
    {"i64", "9223372036854775807", "9223372036854775807"},
    {"i64", "9223372036854775808",
     "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
    {"i64", "-9223372036854775809",
     "error: invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
    {"i64", "0.5", "error: invalid type: floating point `0.5`, expected i64 at line 1 column 3"},
    {"optional_i64", "null", "none"},
    {"optional_i64", " -1", "-1"},
    {"optional_i64", "nul", "error: EOF while parsing a value at line 1 column 3"},
    {"optional_i64", "nulL", "error: expected ident at line 1 column 4"},
    {"optional_i64", "true", "error: invalid type: boolean `true`, expected i64 at line 1 column 4"},
    {"string", "\"\"", ""},
    {"string", "5", "error: invalid type: integer `5`, expected a string at line 1 column 1"},
    {"string", "false", "error: invalid type: boolean `false`, expected a string at line 1 column 5"},
    {"path", "\"C:\\\\Users\\\\a\"", "C:\\Users\\a"},
    {"path", "\"\"", ""},
    {"path", "true", "error: invalid type: boolean `true`, expected path string at line 1 column 4"},
    {"uuid", "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"uuid", "\"67E55044-10B1-426F-9247-BB680E5FE0C8\"", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"uuid", "\"67e5504410b1426f9247bb680e5fe0c8\"", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"uuid", "\"{67e55044-10b1-426f-9247-bb680e5fe0c8}\"", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"uuid", "\"URN:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8\"", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"uuid", "\"nope\"", "error: UUID parsing failed: invalid length: found 4 at line 1 column 6"},
    {"uuid", "5", "error: invalid type: integer `5`, expected a formatted UUID string at line 1 column 1"},
    {"bool", "true", "true"},
    {"bool", "1", "error: invalid type: integer `1`, expected a boolean at line 1 column 1"},
    {"path_list", "[]", ""},
    {"path_list", "[\"a\", \"b\"]", "a;b;"},
    {"path_list", "{}", "error: invalid type: map, expected a sequence at line 1 column 0"},
    {"path_list", "null", "error: invalid type: null, expected a sequence at line 1 column 4"},
    {"path_list", "[\"a\",1]", "error: invalid type: integer `1`, expected path string at line 1 column 6"},
    {"string_list", "[\"a\",\"b\"]", "a;b;"},
    {"string_list", "[\"a\" \"b\"]", "error: expected `,` or `]` at line 1 column 6"},
};

TEST(JsonValueReaders, FromBytes) {
  for (const auto& c : CASES) {
    ReadFn read = nullptr;
    // The name in the case is a string_view, so this compares characters and not the addresses of
    // two literals.
    for (const auto& r : READERS)
      if (r.reader == c.reader) read = r.read;
    // An assertion, not an expectation: going on would call a null function pointer.
    ASSERT_NE(read, nullptr) << c.reader;
    std::string got = outcome([&] {
      Reader r = Reader::bytes(as_bytes(c.input));
      std::string out = read(r);
      // A reader stops after its own value, so without this call text left behind it would go
      // unnoticed.
      expect_end(r);
      return out;
    });
    EXPECT_EQ(got, c.expected) << c.reader << " " << c.input;
  }
}

TEST(JsonValueReaders, FromBufferedValues) {
  struct ContentCase {
    // The call is wrapped in a function so that it runs inside outcome, where an error becomes
    // text. Calling it while the table is being built would let the exception escape from the
    // test.
    std::function<std::string()> read;
    std::string_view expected;
  };
  // The wording matches that of the byte readers but ends without a line and column, as a value in
  // memory has no place in a text. The kind of the value counts, not just its amount: the float
  // 1.0 is refused as a u64 although it is whole.
  const ContentCase cases[] = {
      {[] { return std::to_string(u64_from_content(Value::u64(7))); }, "7"},
      {[] { return std::to_string(u64_from_content(Value::i64(-1))); },
       "error: invalid value: integer `-1`, expected u64"},
      {[] { return std::to_string(u64_from_content(Value::f64(1.0))); },
       "error: invalid type: floating point `1.0`, expected u64"},
      {[] { return std::to_string(u64_from_content(Value::null())); }, "error: invalid type: null, expected u64"},
      {[] { return std::to_string(i64_from_content(Value::u64(9223372036854775808ull))); },
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {[] { return string_from_content(Value::string("x")); }, "x"},
      {[] { return string_from_content(Value::array({})); }, "error: invalid type: sequence, expected a string"},
      {[] { return uuid_from_content(Value::string("67E55044-10B1-426F-9247-BB680E5FE0C8")).to_string(); },
       "67e55044-10b1-426f-9247-bb680e5fe0c8"},
      {[] { return uuid_from_content(Value::string("x")).to_string(); },
       "error: UUID parsing failed: invalid length: found 1"},
      {[] { return uuid_from_content(Value::u64(1)).to_string(); },
       "error: invalid type: integer `1`, expected a formatted UUID string"},
      {[] { return std::string(bool_from_content(Value::object({})) ? "t" : "f"); },
       "error: invalid type: map, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.read), c.expected);
}

TEST(JsonValueReaders, FloatsAreShownInShortestForm) {
  // Pairs on both sides of the change to exponent form: 1e15 is written out in full and 1e16 is
  // not, 1e-5 is written out and 1e-6 is not. Whole numbers written out keep ".0", which marks
  // them as floats in a message, and negative zero keeps its sign.
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},     {100.0, "100.0"},   {1.5, "1.5"},
      {1e300, "1e300"}, {1e16, "1e16"},     {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"}, {1e-5, "0.00001"}, {1e-6, "1e-6"}, {-0.0, "-0.0"},
      {1.8446744073709552e19, "1.8446744073709552e19"}, {123456.789, "123456.789"}, {-2.5e-7, "-2.5e-7"},
  };
  // Text is compared, which also tells -0.0 from 0.0; as doubles the two are equal.
  for (const auto& [value, text] : cases) EXPECT_EQ(format_float(value), text);
}

}  // namespace
}  // namespace brisvan::json::test

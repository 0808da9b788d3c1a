/*
 * Checks the JSON writer from single strings up to whole records, in memory and through sinks. The
 * streaming tests take to_json as the reference: write_json into a sink must give the same bytes.
 * The records come from the sample types, so their member tables fix the key order expected here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "outcome.hpp"
#include "platform/file.hpp"
#include "records.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::json::test {
namespace {

using namespace sample;

TEST(JsonWriter, StringEscapes) {
  // Quotes, backslashes and control characters below 0x20 are escaped, with short forms such as \n
  // where JSON has one. The slash, 0x7F and UTF-8 sequences pass through unchanged. The row with a
  // NUL gives its length, as a view made from the bare literal would end at the NUL.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", R"("plain")"},
      {"\t\"\\\x01\xC3\xA9", R"("\t\"\\\u0001)" "\xC3\xA9\""},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string_view("\0\x1f", 2), R"("\u0000\u001f")"},
      {"/\x7f", "\"/\x7f\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"", R"("")"},
  };
  for (const auto& [text, json] : cases) {
    Writer w;
    w.string(text);
    EXPECT_EQ(w.take(), json);
  }
}

TEST(JsonWriter, CompactRecordsInDeclaredOrder) {
  Outer o;
  o.id = brisvan::parse_uuid("67E55044-10B1-426F-9247-BB680E5FE0C8");
  o.inner = {"a\nb", 18446744073709551615ull};
  o.tags = {"x", "y"};
  EXPECT_EQ(to_json(o),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","inner":{"a":"a\nb","b":18446744073709551615},)"
            R"("when":null,"tags":["x","y"],"note":""})");
  // Written as a subtraction because 9223372036854775808 does not fit long long, and the minus
  // sign is applied only after the literal is read.
  o.when = -9223372036854775807ll - 1;
  o.tags.clear();
  EXPECT_NE(to_json(o).find(R"("when":-9223372036854775808,"tags":[],)"), std::string::npos);

  Event e{Event::Wrap{Shape{Shape::Square{}}, 0}};
  EXPECT_EQ(to_json(e), R"({"type":"wrap","shape":{"type":"square"},"id":0})");
  EXPECT_EQ(to_json(Event{Event::Ping{}}), R"({"type":"ping"})");
  EXPECT_EQ(to_json(Color::Blue), R"("blue")");
}

TEST(JsonWriter, PathsMustBeUnicode) {
  Writer ok;
  ok.path(std::filesystem::path("C:\\Users\\a b"));
  EXPECT_EQ(ok.take(), R"("C:\\Users\\a b")");

  Writer bad;
  bad.begin_array();
  try {
#ifdef _WIN32
    // Windows paths are UTF-16: a lone surrogate has no UTF-8 form.
    bad.path(std::filesystem::path(std::wstring{L'd', L'i', L'r', L'/', wchar_t(0xD800)}));
#else
    bad.path(std::filesystem::path(std::string("dir/\xFF\xFE")));
#endif
    FAIL() << "no error";
  } catch (const JsonError& e) {
    EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
    // There is no input text behind a write error, so it has no position.
    EXPECT_FALSE(e.position());
  }
}

// A sink that records the pieces it is handed.
struct PieceSink : Sink {
  std::vector<std::string> pieces;
  void write(std::string_view text) override { pieces.emplace_back(text); }
};

TEST(JsonWriter, StreamsInPiecesIntoAnySink) {
  // Each tag takes 23 bytes with quotes and comma, about 115,000 in total, which at the size limit
  // checked below needs at least 14 pieces.
  std::vector<std::string> tags(5000, "tag-with-some-length");
  Outer o;
  o.tags = tags;
  PieceSink sink;
  write_json(sink, o);
  std::string joined;
  for (const auto& p : sink.pieces) joined += p;
  EXPECT_EQ(joined, to_json(o));
  // Handed on as produced, not as one block at the end.
  EXPECT_GT(sink.pieces.size(), 5u);
  for (const auto& p : sink.pieces) EXPECT_LE(p.size(), 8192u + 256u);
}

TEST(JsonWriter, StreamsIntoAFile) {
  brisvan::test::TempDir dir;
  auto path = dir / "out.json";
  Outer o;
  o.tags = std::vector<std::string>(3000, "\"quoted\"");
  {
    // The enclosing block closes the file before it is read back.
    auto file = platform::File::open(path, {.write = true, .create = true, .truncate = true});
    FileSink sink(file);
    write_json(sink, o);
  }
  // Binary mode keeps line endings untranslated, so the bytes compare as written.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), to_json(o));
}

}  // namespace
}  // namespace brisvan::json::test

/*
 * Reads JSON through a file and expects the same values, error texts and positions as from memory,
 * with inputs sized around byte 8192. The fixture writes a text to a fresh file and passes a file
 * Reader to read_any, whose result is a plain string even on failure, so the first three tests
 * compare strings. The last two use the reader directly, for a long record and for an operating
 * system error.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "outcome.hpp"
#include "platform/file.hpp"
#include "records.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::json::test {
namespace {

using namespace sample;

class JsonFileReader : public ::testing::Test {
 protected:
  // Binary mode keeps a newline one byte on Windows too, so the sizes in the cases hold. The
  // stream is a temporary, closed and flushed at the end of its statement, before the path is
  // handed on for opening.
  std::filesystem::path write(const std::string& text) {
    auto path = dir_ / ("f" + std::to_string(count_++) + ".json");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string read_file_any(const std::string& text) {
    auto file = platform::File::open_read(write(text));
    return read_any(Reader::file(file));
  }
  brisvan::test::TempDir dir_;
  int count_ = 0;
};

TEST_F(JsonFileReader, PositionsAcrossTheBufferBoundary) {
  // Columns count bytes from 1. In the last case `[` is column 1, the spaces fill 2 to 8191 and
  // `1` is 8192, so the `]` blamed at 8194 lies past the boundary.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(8191, ' ') + "x", "error: expected value at line 1 column 8192"},
      {std::string(8192, ' ') + "x", "error: expected value at line 1 column 8193"},
      {std::string(8192, '\n') + "x", "error: expected value at line 8193 column 1"},
      {std::string(8191, ' ') + "\n  x", "error: expected value at line 2 column 3"},
      {std::string(8192, ' '), "error: EOF while parsing a value at line 1 column 8192"},
      {"\"" + std::string(9000, 'a'), "error: EOF while parsing a string at line 1 column 9001"},
      {"[" + std::string(8190, ' ') + "1,]", "error: trailing comma at line 1 column 8194"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_file_any(text), expected);
    EXPECT_EQ(read_any_bytes(text), expected);
  }
}

TEST_F(JsonFileReader, TokensSplitByTheBufferBoundaryReadWhole) {
  // Every token kind placed so that the boundary falls at each of its bytes.
  const std::string tokens[] = {
      R"("abc\u00e9\uD83D\uDE00\n\"x")", "18446744073709551615", "-12.5e-3", "true", "null",
      R"({"k":[1,{"j":"v"}]})", "\"\xC3\xA9\xE2\x82\xAC\"",
  };
  for (const auto& token : tokens) {
    std::string expected = read_any_bytes("[" + token + "]");
    // Without this check, a token refused by both readers with the same text would pass.
    ASSERT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
    // For `true` the pad runs from 8186, where the closing bracket is byte 8192, to 8192, where
    // the opening bracket is byte 8193.
    for (std::size_t pad = 8192 - token.size() - 2; pad <= 8192; ++pad) {
      std::string text = std::string(pad, ' ') + "[" + token + "]";
      EXPECT_EQ(read_file_any(text), expected) << "pad " << pad;
    }
  }
}

TEST_F(JsonFileReader, InvalidUtf8AcrossTheBoundary) {
  for (std::size_t pad = 8188; pad <= 8192; ++pad) {
    // \xC3 opens a two-byte sequence that a quote cannot continue; the error is placed on that
    // quote, the third byte after the pad.
    std::string text = std::string(pad, ' ') + "\"\xC3\"";
    EXPECT_EQ(read_file_any(text), "error: invalid unicode code point at line 1 column " + std::to_string(pad + 3));
  }
}

TEST_F(JsonFileReader, RecordsAndTheFileOffset) {
  std::string record = R"({"x":)" + std::string(1000, '[') + std::string(1000, ']') +
                       R"(,"inner":{"a":")" + std::string(9000, 'q') +
                       R"(","b":7},"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","tags":["t"]})";
  auto file = platform::File::open_read(write(record + "\r\n"));
  Reader r = Reader::file(file);
  Outer o = read_whole<Outer>(r);
  EXPECT_EQ(o.inner.a, std::string(9000, 'q'));
  EXPECT_EQ(o.inner.b, 7u);
  EXPECT_EQ(o.tags, std::vector<std::string>{"t"});
}

TEST_F(JsonFileReader, InputErrorsPassWithoutPosition) {
  // Reading a folder fails in the operating system, not in the reader; Windows
  // refuses already to open one.
#ifndef _WIN32
  auto folder = platform::File::open_read(dir_.path());
#endif
  // The POSIX open stands before the try, so an error thrown there fails the test instead of
  // passing for a read error.
  try {
#ifdef _WIN32
    platform::File::open_read(dir_.path());
#else
    Reader r = Reader::file(folder);
    parse_value(r);
#endif
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_NE(std::string(e.what()).find("(os error "), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find(" at line "), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace brisvan::json::test

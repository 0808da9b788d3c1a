/*
 * Checks how the agent's config file is read, including the exact error texts and positions. The
 * fixture writes each input to a file in its own temporary folder, reads it back with read_config
 * and compares the normal text or the error chain. Accepted variants must all come out as WRITTEN.
 */
#include "agent/records/config.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/records/json_forms.hpp"
#include "outcome.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::records {
namespace {

using test::Case;
using test::outcome;

#define UA "67e55044-10b1-426f-9247-bb680e5fe0c8"

class ConfigFile : public ::testing::Test {
 protected:
  brisvan::test::TempDir dir;

  std::string read(const std::string& content) {
    auto path = dir / "agent.json";
    // The stream is a temporary, closed at the end of this statement, so the content is on file
    // before read_config opens it. Binary mode keeps \r\n and stray bytes as given, and truncation
    // removes the previous row's text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return outcome([&] { return to_json(read_config(path)); });
  }
  void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(read(c.input), c.expected) << c.input;
  }
};

// The normal form, 119 characters long. The raw string holds two backslashes, which JSON reads as
// the single one in the path.
const char* WRITTEN = R"({"site":"https://s.example","credentials":{"id":")" UA R"(","token":"t"},"receive":"C:\\In"})";

// Columns count from 1. A missing member is reported at the closing brace of its object: without
// `receive` that brace is character 100. Text after WRITTEN fails at column 120, though a final
// line break is accepted. A byte order mark is refused as the first character.
TEST_F(ConfigFile, Forms) {
  check({
      {WRITTEN, WRITTEN},
      {std::string(WRITTEN) + "\r\n", WRITTEN},
      {R"({"receive":"C:\\In","x":{"deep":[[[]]]},"credentials":{"token":"t","id":")" UA
       R"(","more":1},"site":"https://s.example"})",
       WRITTEN},
      {R"(["https://s.example",[")" UA R"(","t"],"C:\\In"])", WRITTEN},
      {R"({"site":"https://s.example","credentials":{"id":")" UA R"(","token":"t"}})",
       "error: missing field `receive` at line 1 column 100"},
      {R"({"credentials":{}})", "error: missing field `id` at line 1 column 17"},
      {R"({})", "error: missing field `site` at line 1 column 2"},
      {R"(["https://s.example",[")" UA R"(","t"]])",
       "error: invalid length 2, expected struct Config with 3 elements at line 1 column 66"},
      {R"(["s",[")" UA R"("],"r"])", "error: invalid length 1, expected struct Credentials with 2 elements at line 1 column 45"},
      {R"(["s",[")" UA R"(","t"],"r","x"])", "error: trailing characters at line 1 column 55"},
      {R"({"site":"a","site":"b"})", "error: duplicate field `site` at line 1 column 18"},
      {std::string(WRITTEN) + "{}", "error: trailing characters at line 1 column 120"},
      {"\xEF\xBB\xBF" + std::string(WRITTEN), "error: expected value at line 1 column 1"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"7", "error: invalid type: integer `7`, expected struct Config at line 1 column 1"},
      {R"({"site":1})", "error: invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"site":"s","receive":null})", "error: invalid type: null, expected path string at line 1 column 26"},
      {R"({"site":"s","credentials":{"id":"nope","token":"t"}})",
       "error: UUID parsing failed: invalid length: found 4 at line 1 column 38"},
      {"{\"site\":\"\xff\"}", "error: invalid unicode code point at line 1 column 11"},
  });
}

// An undeclared member is skipped even when its value nests 1000 arrays deep, and the members
// after it are still read.
TEST_F(ConfigFile, SkipsDeepUndeclaredMember) {
  std::string deep(1000, '[');
  deep += std::string(1000, ']');
  std::string text = R"({"x":)" + deep + R"(,"site":"https://s.example","credentials":{"id":")" UA
                     R"(","token":"t"},"receive":"C:\\In"})";
  EXPECT_EQ(read(text), WRITTEN);
}

TEST_F(ConfigFile, MissingFileIsTheSystemError) {
  try {
    read_config(dir / "agent.json");
    FAIL() << "read a missing file";
  } catch (const OsError& e) {
    // The kind is checked on every platform, but the message is the system's own, so its text is
    // compared only outside Windows.
    EXPECT_EQ(e.kind(), OsErrorKind::NotFound);
#ifndef _WIN32
    EXPECT_EQ(error_chain(e), "No such file or directory (os error 2)");
#endif
  }
}

}  // namespace
}  // namespace brisvan::records

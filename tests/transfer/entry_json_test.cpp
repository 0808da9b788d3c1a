/*
 * Checks how entry lists and prepared sends are read from JSON files and written back. Each case
 * goes through a real file and is parsed, checked for trailing input and serialised again, so the
 * expected text is either the normal form or the exact error. Objects and positional arrays are
 * both accepted as input, but the output is in object form. The error texts include line and
 * column, so a change in where the parser stops also fails a case.
 */
#include "transfer/entry_json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/file.hpp"
#include "support/temp_dir.hpp"
#include "transfer/prepared_json.hpp"

namespace brisvan::transfer {
namespace {

// Turns an exception into text, so that results and errors can stand in the same table of expected
// strings.
std::string outcome(const std::function<std::string()>& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

class FileReading : public ::testing::Test {
 protected:
  // Reads `text` from a real file with `read`, as the job file and manifest readers do.
  std::string from_file(const std::string& text, const std::function<std::string(json::Reader&)>& read) {
    auto path = dir_ / "input.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // Opened outside `outcome`, so a file that cannot be opened does not pass for a parse error.
    // The file is declared before the reader that reads from it and so outlives it.
    auto file = platform::File::open_read(path);
    json::Reader r = json::Reader::file(file);
    return outcome([&] {
      std::string out = read(r);
      // Runs after the value has been parsed, so a valid value followed by other input still ends
      // as an error.
      json::expect_end(r);
      return out;
    });
  }
  brisvan::test::TempDir dir_;
};

TEST_F(FileReading, EntryLists) {
  auto list = [](json::Reader& r) { return entries_to_json(parse_entry_list(r)); };
  // A missing modified_ms is allowed in an object and comes back as null, but the array form needs
  // all four elements. Unknown keys are skipped, even with a value nested 1000 deep. Columns count
  // from 1: in the case with five elements, column 18 is the extra 5.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "[]"},
      {R"([{"path":"p","size":1,"hash":"h"},["q",2,"h",-1]])",
       R"([{"path":"p","size":1,"hash":"h","modified_ms":null},{"path":"q","size":2,"hash":"h","modified_ms":-1}])"},
      {R"([{"path":"p","size":1,"hash":"h","x":)" + std::string(1000, '[') + std::string(1000, ']') + "}]",
       R"([{"path":"p","size":1,"hash":"h","modified_ms":null}])"},
      {"null", "error: invalid type: null, expected a sequence at line 1 column 4"},
      {R"([{"path":"p","size":1,"hash":"h"},["p",1,"h"]])",
       "error: invalid length 3, expected struct Entry with 4 elements at line 1 column 45"},
      {R"([["p",1,"h",null,5]])", "error: trailing characters at line 1 column 18"},
      {R"([{"path":"p","size":-1,"hash":"h"}])", "error: invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"([{"path":"p","size":1}])", "error: missing field `hash` at line 1 column 22"},
      {R"([1])", "error: invalid type: integer `1`, expected struct Entry at line 1 column 2"},
      {R"([{"path":"p","size":1,"hash":"h"},])", "error: trailing comma at line 1 column 35"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(from_file(text, list), expected) << text;
}

TEST_F(FileReading, OptionalPrepared) {
  auto prepared = [](json::Reader& r) {
    auto p = parse_optional_prepared(r);
    // "none" keeps a valid null apart from both a parsed value and an error.
    return p ? prepared_to_json(*p) : std::string("none");
  };
  const std::string full =
      R"({"id":"i","entries":[{"path":"a/b","size":3,"hash":"h","modified_ms":5}],"sources":["C:\\x\\b"],"total":3})";
  // Reordered keys, an extra key and the positional form must all come back as `full`. Input that
  // ends inside null is an EOF error, while a wrong letter in it is reported at that letter.
  const std::pair<std::string, std::string> cases[] = {
      {"null", "none"},
      {" null ", "none"},
      {"nul", "error: EOF while parsing a value at line 1 column 3"},
      {"nulx", "error: expected ident at line 1 column 4"},
      {full, full},
      {R"({"total":3,"sources":["C:\\x\\b"],"entries":[["a/b",3,"h",5]],"id":"i","more":null})", full},
      {R"(["i",[["a/b",3,"h",5]],["C:\\x\\b"],3])", full},
      {R"(["i",[],[]])", "error: invalid length 3, expected struct Prepared with 4 elements at line 1 column 11"},
      {"5", "error: invalid type: integer `5`, expected struct Prepared at line 1 column 1"},
      {R"({"id":"i","entries":[],"sources":[]})", "error: missing field `total` at line 1 column 36"},
      {R"({"id":"i","entries":[{"path":"p","size":1,"hash":"h","modified_ms":null}],"sources":["s"],"total":-1})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 100"},
      {R"({"id":"i","entries":[],"sources":[],"total":1.0})",
       "error: invalid type: floating point `1.0`, expected u64 at line 1 column 47"},
      {R"({"id":"i","entries":[],"sources":[1],"total":0})",
       "error: invalid type: integer `1`, expected path string at line 1 column 35"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(from_file(text, prepared), expected) << text;
}

TEST(PreparedJson, SourcesMustBeUnicodeToBeWritten) {
#ifdef _WIN32
  // Windows paths are UTF-16: a lone surrogate has no UTF-8 form.
  const std::filesystem::path bad(std::wstring{L'b', L'a', L'd', wchar_t(0xD800)});
#else
  // The byte 0xFF cannot occur in UTF-8, but POSIX file names may contain it.
  const std::filesystem::path bad(std::string("bad\xFF"));
#endif
  Prepared p{"i", {}, {bad}, 0};
  // Writing fails rather than replacing the bad character, since a changed path would no longer
  // name the same source.
  EXPECT_EQ(outcome([&] { return prepared_to_json(p); }), "error: path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace brisvan::transfer

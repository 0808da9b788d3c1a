/*
 * Checks job files in both directions: the exact text written, what is left on disk when writing
 * fails, and which inputs are read back. The writing tests compare the bytes of the target and
 * list the folder, so a leftover temporary file shows up as an extra name. The reading tests put
 * handmade text in a file and compare the job written back, or the error with its position. Jobs
 * come in two stages, new and prepared, and both must survive a round trip.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "agent/records/job.hpp"
#include "agent/records/json_forms.hpp"
#include "outcome.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::records {
namespace {

using test::Case;
using test::outcome;
namespace fs = std::filesystem;

#define UA "67e55044-10b1-426f-9247-bb680e5fe0c8"
#define UB "a0b1c2d3-e4f5-4617-8899-aabbccddeeff"
#define H64 "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory iterator gives names in no fixed order, so they are sorted before they are
  // compared with a list.
  std::sort(names.begin(), names.end());
  return names;
}

Job new_job() { return Job{parse_uuid(UA), parse_uuid(UB), {"C:\\Users\\me\\a.txt", "/home/me/b"}, std::nullopt}; }

// The two entries cover a modification time before 1970 (-1) and an unknown one, which is written
// as null.
Job prepared_job() {
  Job job = new_job();
  job.prepared = transfer::Prepared{
      H64,
      {transfer::Entry{"a.txt", 3, H64, -1}, transfer::Entry{"b/c", 0, H64, std::nullopt}},
      {"C:\\Users\\me\\a.txt", "/home/me/b/c"},
      3};
  return job;
}

// A job that is not prepared yet still writes the member, as null. Reading also accepts a job
// without it.
const std::string NEW_TEXT =
    R"({"id":")" UA R"(","to":")" UB R"(","paths":["C:\\Users\\me\\a.txt","/home/me/b"],"prepared":null})";
const std::string PREPARED_TEXT = R"({"id":")" UA R"(","to":")" UB
    R"(","paths":["C:\\Users\\me\\a.txt","/home/me/b"],"prepared":{"id":")" H64
    R"(","entries":[{"path":"a.txt","size":3,"hash":")" H64 R"(","modified_ms":-1},{"path":"b/c","size":0,"hash":")" H64
    R"(","modified_ms":null}],"sources":["C:\\Users\\me\\a.txt","/home/me/b/c"],"total":3}})";

TEST(JobFile, WritesAndReadsBack) {
  brisvan::test::TempDir dir;
  auto target = dir / (std::string(UA) + ".json");
  write_job_file(target, new_job());
  EXPECT_EQ(slurp(target), NEW_TEXT);
  EXPECT_EQ(read_job_file(target), new_job());
  // Writes over the file from the first step, so the longer text must replace the old one
  // completely. The listing below then proves that the target is the only file in the folder.
  write_job_file(target, prepared_job());
  EXPECT_EQ(slurp(target), PREPARED_TEXT);
  EXPECT_EQ(read_job_file(target), prepared_job());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{std::string(UA) + ".json"});
}

TEST(JobFile, BareFileNameGoesToTheCurrentFolder) {
  brisvan::test::TempDir dir;
  auto old = fs::current_path();
  // The current folder belongs to the whole process, so it is put back right after the write. The
  // check then uses the path through dir and so proves where the bare name ended up.
  fs::current_path(dir.path());
  write_job_file("job.json", new_job());
  fs::current_path(old);
  EXPECT_EQ(slurp(dir / "job.json"), NEW_TEXT);
}

#ifndef _WIN32  // POSIX file names and system texts
TEST(JobFile, FailuresLeaveTheTargetAndNoTemporaryFile) {
  brisvan::test::TempDir dir;
  auto target = dir / "job.json";
  std::ofstream(target, std::ios::binary) << "old";

  // A path that is no Unicode fails while the text is written.
  Job bad = new_job();
  bad.paths.push_back(fs::path(std::string("/tmp/\xff")));
  EXPECT_EQ(outcome([&] { write_job_file(target, bad); return std::string(); }),
            "error: path contains invalid UTF-8 characters");
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"job.json"});

  // A folder in the target's place fails the rename.
  fs::create_directory(dir / "taken");
  // The system's text appears twice because the outer message already contains its cause and the
  // error chain then adds the cause again.
  EXPECT_EQ(outcome([&] { write_job_file(dir / "taken", new_job()); return std::string(); }),
            "error: failed to persist temporary file: Is a directory (os error 21): Is a directory (os error 21)");
  // The folder in the way must stay as it was, with nothing moved into it, and the temporary file
  // beside it must be gone.
  EXPECT_TRUE(fs::is_empty(dir / "taken"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"job.json", "taken"}));

  // A missing folder fails when the temporary file is made.
  auto missing = dir / "gone";
  auto failure = outcome([&] { write_job_file(missing / "job.json", new_job()); return std::string(); });
  // The end of the temporary name is not fixed, so the text is compared only up to .tmp. The size
  // check then allows exactly seven more characters, including the closing quote.
  auto prefix = "error: No such file or directory (os error 2) at path \"" + (missing / ".tmp").string();
  EXPECT_EQ(failure.substr(0, prefix.size()), prefix);
  EXPECT_EQ(failure.size(), prefix.size() + 7) << failure;
  // Writing does not create the missing folder.
  EXPECT_FALSE(fs::exists(missing));
}

TEST(JobFile, MissingParentDirectory) {
  // An empty path and the root name no file that could be placed in a folder. This differs from a
  // bare name such as job.json, which is written to the current folder.
  for (const char* target : {"", "/"}) {
    EXPECT_EQ(outcome([&] { write_job_file(target, new_job()); return std::string(); }),
              "error: Missing parent directory")
        << target;
  }
}

#endif

class JobRead : public ::testing::Test {
 protected:
  brisvan::test::TempDir dir;
  void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      auto path = dir / "j.json";
      // The temporary stream closes at the end of the statement, before the file is read, and
      // truncation clears the text of the row before.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << c.input;
      EXPECT_EQ(outcome([&] { return to_json(read_job_file(path)); }), c.expected) << c.input;
    }
  }
};

// Members may come in any order, spaces may follow, and an id in capitals is written back in lower
// case. In array form `prepared` cannot be left out: three members fail at the closing bracket,
// column 82. A fifth member fails where it starts, column 88, and so does a bracket straight after
// a comma.
TEST_F(JobRead, Forms) {
  const std::string paths = R"("paths":["C:\\Users\\me\\a.txt","/home/me/b"])";
  check({
      {R"({"id":")" UA R"(","to":")" UB R"(",)" + paths + "}", NEW_TEXT},
      {R"({"prepared":null,)" + paths + R"(,"to":")" UB R"(","id":"67E55044-10B1-426F-9247-BB680E5FE0C8"} )", NEW_TEXT},
      {R"([")" UA R"(",")" UB R"(",["C:\\Users\\me\\a.txt","/home/me/b"],null])", NEW_TEXT},
      {R"([")" UA R"(",")" UB R"(",[]])", "error: invalid length 3, expected struct Job with 4 elements at line 1 column 82"},
      {R"([")" UA R"(",")" UB R"(",[],null,1])", "error: trailing characters at line 1 column 88"},
      {R"([")" UA R"(",")" UB R"(",[],null,])", "error: trailing comma at line 1 column 88"},
      {R"({"id":")" UA R"(","to":")" UB R"(","paths":[],"paths":[]})",
       "error: duplicate field `paths` at line 1 column 107"},
      {R"({"id":")" UA R"(","paths":[]})", "error: missing field `to` at line 1 column 56"},
      {R"({"id":")" UA R"(","to":")" UB R"(","paths":"a"})",
       "error: invalid type: string \"a\", expected a sequence at line 1 column 100"},
      {R"({"id":")" UA R"(","to":")" UB R"(","paths":[1]})",
       "error: invalid type: integer `1`, expected path string at line 1 column 99"},
      {R"({"id":1})", "error: invalid type: integer `1`, expected a formatted UUID string at line 1 column 7"},
  });
}

TEST_F(JobRead, Prepared) {
  // This opening is 111 characters long, so the value of `prepared` starts at column 112. That
  // gives the positions below: in nope the second letter, column 113, is the first that does not
  // fit null, while nul fails at the brace in column 115.
  const std::string head = R"({"id":")" UA R"(","to":")" UB R"(","paths":[],"prepared":)";
  // Leaves out modified_ms, which an entry in object form may do; it is written back as null. The
  // array form needs all four members.
  const std::string entry = R"({"path":"a","size":1,"hash":"h"})";
  const std::string none = R"({"id":")" UA R"(","to":")" UB R"(","paths":[],"prepared":)";
  // Sizes and totals are u64, so -1 is refused, and so is 1.0 although its value is whole. A
  // modification time is an i64: 9223372036854775808 is one more than the largest and fails.
  // Positions inside nested records still count from the start of the file, as with the missing
  // `size` at column 155.
  check({
      {head + R"({"total":1,"sources":["s"],"entries":[)" + entry + R"(],"id":"i","x":[]}})",
       none + R"({"id":"i","entries":[{"path":"a","size":1,"hash":"h","modified_ms":null}],"sources":["s"],"total":1}})"},
      {head + R"(["i",[["a",1,"h",7]],[],0]})",
       none + R"({"id":"i","entries":[{"path":"a","size":1,"hash":"h","modified_ms":7}],"sources":[],"total":0}})"},
      {head + R"(nul})", "error: expected ident at line 1 column 115"},
      {head + R"(nope})", "error: expected ident at line 1 column 113"},
      {head + R"(7})", "error: invalid type: integer `7`, expected struct Prepared at line 1 column 112"},
      {head + R"(["i",[],[]]})", "error: invalid length 3, expected struct Prepared with 4 elements at line 1 column 122"},
      {head + R"({"id":"i","entries":[],"sources":[],"total":-1}})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 157"},
      {head + R"({"id":"i","entries":[],"sources":[],"total":1.0}})",
       "error: invalid type: floating point `1.0`, expected u64 at line 1 column 158"},
      {head + R"({"id":"i","entries":null,"sources":[],"total":1}})",
       "error: invalid type: null, expected a sequence at line 1 column 135"},
      {head + R"({"id":"i","entries":[["a",1,"h"]],"sources":[],"total":1}})",
       "error: invalid length 3, expected struct Entry with 4 elements at line 1 column 143"},
      {head + R"({"id":"i","entries":[["a",1,"h",null,5]],"sources":[],"total":1}})",
       "error: trailing characters at line 1 column 149"},
      {head + R"({"id":"i","entries":[{"path":"a","size":1,"hash":"h","modified_ms":9223372036854775808}],)"
              R"("sources":[],"total":1}})",
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 197"},
      {head + R"({"id":"i","entries":[{"path":"a","hash":"h"}],"sources":[],"total":1}})",
       "error: missing field `size` at line 1 column 155"},
      {head + R"({"id":"i","entries":[],"sources":[]}})", "error: missing field `total` at line 1 column 147"},
  });
}

}  // namespace
}  // namespace brisvan::records

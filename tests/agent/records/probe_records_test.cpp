// brisvan-probe's record operations run from outside, through files and stdin.
#ifndef _WIN32  // runs the probe through a POSIX shell
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A macro so that it can be joined with the raw strings around it, which supply the JSON quotes.
#define UA "67e55044-10b1-426f-9247-bb680e5fe0c8"

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file; the stream closes on return, so a probe started next sees all of the
// text.
void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct ProbeRun {
  int status;
  std::string out;
  std::string err;
};

class ProbeRecords : public ::testing::Test {
 protected:
  brisvan::test::TempDir dir;

  // Runs the probe with args (already shell-quoted) and stdin.
  ProbeRun probe(const std::string& args, const std::string& input) {
    spit(dir / "stdin", input);
    // The shell connects the three streams to files in the temporary folder. Paths stand in single
    // quotes, so spaces in them do no harm, but a single quote would end the quoting early. The
    // names stdin, stdout and stderr in dir are taken by this and are overwritten on each run.
    std::string command = std::string("'") + BRISVAN_PROBE_PATH + "' " + args + " < '" + (dir / "stdin").string() +
                          "' > '" + (dir / "stdout").string() + "' 2> '" + (dir / "stderr").string() + "'";
    int raw = std::system(command.c_str());
    // system() returns a wait status and not an exit code, so it has to be unpacked; -1 stands for
    // any end other than a normal exit. The output files are read only after system() has
    // returned, when the command is done writing.
    return ProbeRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "stdout"), slurp(dir / "stderr")};
  }
  std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }
};

TEST_F(ProbeRecords, ReadsFromStdinAndFiles) {
  struct Row {
    std::string kind;
    std::string input;
    std::string expected;
  };
  // One row for each record kind. Most inputs use a form that the writer never produces, such as
  // an array, a variant given as a map or members in another order, so the expected text shows
  // real reading and not a copy of the input. In the signal row the number 3 selects the variant
  // and reads as reject.
  const Row rows[] = {
      {"config", R"(["s",[")" UA R"(","t"],"/in"])",
       R"({"site":"s","credentials":{"id":")" UA R"(","token":"t"},"receive":"/in"})"},
      {"credentials", R"({"token":"t","id":")" UA R"("})", R"({"id":")" UA R"(","token":"t"})"},
      {"pick-target", R"([")" UA R"(",{"files":null}])", R"({"to":")" UA R"(","picker":"files"})"},
      {"picker-kind", R"({"folder":null})", R"("folder")"},
      {"signal", R"([3])", R"({"type":"reject"})"},
      {"local-offer", R"([["[::1]:1"],"c","t"])", R"({"addresses":["[::1]:1"],"certificate":"c","token":"t"})"},
      {"device", R"([")" UA R"(","n",{"phone":{}},true])",
       R"({"id":")" UA R"(","name":"n","kind":"phone","online":true})"},
      {"activity", R"([")" UA R"(",")" UA R"(","failed",null,0,0])",
       R"({"id":")" UA R"(","peer":")" UA R"(","state":"failed","route":null,"done":0,"total":0})"},
      {"ice-servers", R"([[["stun:x"]]])", R"([{"urls":["stun:x"],"username":"","credential":""}])"},
      {"server-event", R"({"type":"devices","devices":[]})", R"({"type":"devices","devices":[]})"},
      {"client-message", R"({"token":"t","type":"login","id":")" UA R"("})",
       R"({"type":"login","id":")" UA R"(","token":"t"})"},
      {"entry", R"(["a",1,"h",null])", R"({"path":"a","size":1,"hash":"h","modified_ms":null})"},
      {"frame", R"({"offsets":[null,7],"type":"plan"})", R"({"type":"plan","offsets":[null,7]})"},
      {"prepared", R"(["i",[],[],0])", R"({"id":"i","entries":[],"sources":[],"total":0})"},
      {"job", R"({"paths":[],"to":")" UA R"(","id":")" UA R"("})",
       R"({"id":")" UA R"(","to":")" UA R"(","paths":[],"prepared":null})"},
  };
  for (const auto& row : rows) {
    ProbeRun piped = probe("read " + row.kind, row.input);
    EXPECT_EQ(piped.status, 0) << row.kind << ": " << piped.err;
    EXPECT_EQ(piped.out, row.expected + "\n") << row.kind;
    // The same input again, now from a named file. Stdin is empty in this run, so the output can
    // only come from the file. Both ways must print the record and one line break.
    spit(dir / "input.json", row.input);
    ProbeRun filed = probe("read " + row.kind + " " + quoted(dir / "input.json"), "");
    EXPECT_EQ(filed.status, 0) << row.kind << ": " << filed.err;
    EXPECT_EQ(filed.out, row.expected + "\n") << row.kind;
  }
}

TEST_F(ProbeRecords, ReportsErrors) {
  ProbeRun missing = probe("read config " + quoted(dir / "agent.json"), "");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  // The error fills two lines, which are equal here because this error has no further cause to
  // add. Nothing goes to stdout.
  EXPECT_EQ(missing.err, "No such file or directory (os error 2)\nNo such file or directory (os error 2)\n");

  ProbeRun bad = probe("read job", R"([")" UA R"(",")" UA R"(",[]])");
  EXPECT_EQ(bad.status, 1);
  // Only the first line is compared. Column 82 is the bracket that closes the array after its
  // third member.
  EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')), "invalid length 3, expected struct Job with 4 elements at line 1 column 82");

  // A text message that is no UTF-8 never reaches the event reader.
  ProbeRun not_text = probe("read server-event", "{\"type\":\"\xff\"}");
  EXPECT_EQ(not_text.status, 1);
  EXPECT_EQ(not_text.err, "stream did not contain valid UTF-8\nstream did not contain valid UTF-8\n");
  // The same bytes from a file are checked by the file reader itself.
  spit(dir / "event.json", "{\"type\":\"\xff\"}");
  ProbeRun filed = probe("read server-event " + quoted(dir / "event.json"), "");
  EXPECT_EQ(filed.status, 1);
  // The position is the closing quote of the string, column 11, and not the bad byte before it in
  // column 10.
  EXPECT_EQ(filed.err.substr(0, filed.err.find('\n')), "invalid unicode code point at line 1 column 11");

  // Status 2 marks a wrong call, here an unknown record kind and then none at all; status 1 is for
  // input or files that fail.
  EXPECT_EQ(probe("read nothing", "").status, 2);
  EXPECT_EQ(probe("read", "").status, 2);
}

TEST_F(ProbeRecords, WritesJobsAndRedeemBodies) {
  auto target = dir / (std::string(UA) + ".json");
  // The job comes from stdin in array form and lands in the file in normal form. The space in its
  // path is data inside the JSON and needs no shell quoting.
  ProbeRun write = probe("write-job " + quoted(target), R"([")" UA R"(",")" UA R"(",["/a b"],null])");
  EXPECT_EQ(write.status, 0) << write.err;
  EXPECT_EQ(slurp(target), R"({"id":")" UA R"(","to":")" UA R"(","paths":["/a b"],"prepared":null})");

  // The job itself is valid, so the failure comes from the target: the root has no parent folder
  // to write into.
  ProbeRun root = probe("write-job /", R"([")" UA R"(",")" UA R"(",[],null])");
  EXPECT_EQ(root.status, 1);
  EXPECT_EQ(root.err, "Missing parent directory\nMissing parent directory\n");

  ProbeRun body = probe("redeem-body 0123456789abcdef0123456789ABCDEF", "");
  EXPECT_EQ(body.status, 0);
  // The body comes first and its content type on the next line. The code keeps its mix of lower
  // case and capitals.
  EXPECT_EQ(body.out, "{\"code\":\"0123456789abcdef0123456789ABCDEF\"}\napplication/json\n");
}

}  // namespace
#endif

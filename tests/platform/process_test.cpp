#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "platform/background_agent.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

// The program is quoted even when it has no spaces, while plain words such as run stay bare.
// Before a quote backslashes are doubled and one more escapes the quote, so the \" at the end of
// the last say example becomes \\\". A trailing backslash is doubled too, as the closing quote
// follows it.
TEST(ProcessTest, WindowsCommandLinesQuoteWhatTheParserWouldSplit) {
  const std::pair<Command, std::string> cases[] = {
      {{"C:/x/Brisvan.exe", {"run"}}, R"("C:/x/Brisvan.exe" run)"},
      {{"C:/x/Brisvan.exe", {"--state", "D:/state dir", "run"}}, R"("C:/x/Brisvan.exe" --state "D:/state dir" run)"},
      {{"p", {"enable-local-network"}}, R"("p" enable-local-network)"},
      {{"p", {""}}, R"("p" "")"},
      // Backslashes are literal unless they stand before a quote.
      {{"p", {"a\\b"}}, R"("p" "a\b")"},
      {{"p", {"ends\\"}}, R"("p" "ends\\")"},
      {{"p", {"say \"hi\\\""}}, R"("p" "say \"hi\\\"")"},
      {{"p", {std::filesystem::path(u8"\u2018q\u2019")}}, "\"p\" \"\xe2\x80\x98q\xe2\x80\x99\""},
  };
  for (const auto& [command, line] : cases) EXPECT_EQ(windows_command_line(command), line);
}

// The state option and its folder come before run, and both are left out when no folder is given.
TEST(ProcessTest, TheAgentRunsWithItsStateFolderWhenGivenOne) {
  EXPECT_EQ(windows_command_line(agent_run_command("C:/s/Brisvan.exe")), R"("C:/s/Brisvan.exe" run)");
  EXPECT_EQ(windows_command_line(agent_run_command("C:/s/Brisvan.exe", std::filesystem::path("C:/my state"))),
            R"("C:/s/Brisvan.exe" --state "C:/my state" run)");
}

#ifndef _WIN32

// Polls for a file that a started process writes (up to 30 s).
std::string wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 3000; ++i) {
    std::string text = test::read_file(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

TEST(ProcessTest, ADetachedProcessRunsInItsOwnSessionOnTheNullDevice) {
  test::TempDir dir;
  auto out = dir / "report.txt";
  // Field 6 of /proc/self/stat is the session id; the shell's $$ is its pid.
  std::string script =
      "i=0; while [ ! -e \"$2.go\" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; "
      "sid=$(cut -d' ' -f6 /proc/$$/stat); "
      "echo \"$$ $sid $(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2) $1\" > \"$2.tmp\"; "
      "mv \"$2.tmp\" \"$2\"";
  auto started = std::chrono::steady_clock::now();
  start_detached(Command{"/bin/sh", {"-c", script, "sh", "a b", out}});
  // Not waited for: the child ends only once it sees the go file (or after 30 s).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  test::write_file(out.string() + ".go", "");
  std::string report = wait_for_file(out);
  ASSERT_FALSE(report.empty());
  int pid = 0, sid = 0;
  char fd0[64], fd1[64], fd2[64];
  ASSERT_EQ(std::sscanf(report.c_str(), "%d %d %63s %63s %63s", &pid, &sid, fd0, fd1, fd2), 5) << report;
  EXPECT_EQ(pid, sid) << "a session leader of its own";
  EXPECT_EQ(std::string(fd0) + fd1 + fd2, "/dev/null/dev/null/dev/null");
  EXPECT_NE(report.find(" a b\n"), std::string::npos) << report;
}

// Although a detached start does not wait for the child to end, a program that cannot be run must
// still be reported to the caller.
TEST(ProcessTest, StartFailuresAreTheSystemsErrors) {
  test::TempDir dir;
  EXPECT_EQ(test::os_error_kind_of([&] { start_detached(Command{dir / "missing", {}}); }), OsErrorKind::NotFound);
  // Written without execute permission, so the file is found but may not be run.
  test::write_file(dir / "not-executable", "#!/bin/sh\n");
  EXPECT_EQ(test::os_error_kind_of([&] { start_detached(Command{dir / "not-executable", {}}); }),
            OsErrorKind::PermissionDenied);
  // Never looked up on PATH.
  EXPECT_EQ(test::os_error_kind_of([&] { run_hidden(Command{"sh", {"-c", "exit 0"}}); }), OsErrorKind::NotFound);
}

TEST(ProcessTest, AHiddenRunIsWaitedForAndGivesItsExitCode) {
  test::TempDir dir;
  auto out = dir / "fds";
  std::string script = "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > \"$1\"; echo seen; exit 7";
  EXPECT_EQ(run_hidden(Command{"/bin/sh", {"-c", script, "sh", out}}), 7u);
  EXPECT_EQ(test::read_file(out), "/dev/null\n/dev/null\n/dev/null\n");
  // A child ended by a signal has no exit code and gets 128 plus the signal number, as shells do:
  // 137 for signal 9.
  EXPECT_EQ(run_hidden(Command{"/bin/sh", {"-c", "kill -9 $$"}}), 128u + 9u);
}

TEST(ProcessTest, TheBackgroundAgentGetsRunAndItsStateFolder) {
  test::TempDir dir;
  auto program = dir / "Brisvan.exe";
  // Prints each argument followed by a bar, so the borders between arguments show, and adds the
  // line feed that wait_for_file needs before moving the report into place.
  test::write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.tmp\"; echo >> \"$0.tmp\"; mv \"$0.tmp\" \"$0.args\"\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  start_background_agent(program);
  EXPECT_EQ(wait_for_file(dir / "Brisvan.exe.args"), "run|\n");
  // Removed so that the second wait cannot be satisfied by the first report.
  std::filesystem::remove(dir / "Brisvan.exe.args");
  start_background_agent(program, dir / "state \"x\"");
  // The quotes in the folder name arrive as they are, because here the arguments are passed
  // separately and not through a command line.
  EXPECT_EQ(wait_for_file(dir / "Brisvan.exe.args"), "--state|" + (dir / "state \"x\"").string() + "|run|\n");
}

#endif

}  // namespace
}  // namespace brisvan::platform

// The real program, run from outside: what a user or install sees of the command line.
#ifndef _WIN32  // starts the program with POSIX calls
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace {

struct ProgramRun {
  // The exit code, or -1 when the program did not exit normally, for example when a signal ended
  // it.
  int status;
  std::string out;
  std::string err;
};

// Sends both outputs to files in a temporary folder and reads them after the program has ended.
// Unlike pipes, files cannot fill up and block the program while this process waits.
ProgramRun run_program(const std::vector<std::string>& args) {
  brisvan::test::TempDir dir;
  const std::string out = (dir / "out").string(), err = (dir / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty standard input keeps the program from waiting on the terminal of whoever runs the
  // tests.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn takes non-const pointers, hence the casts. They point into args, which outlives
  // the call, and the list must end with a null pointer.
  std::vector<char*> argv{const_cast<char*>(BRISVAN_PROGRAM_PATH)};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, BRISVAN_PROGRAM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // An ASSERT here would not compile, because it returns without a value from a function that has
  // to return one.
  EXPECT_EQ(spawned, 0);
  int raw = 0;
  // Skipped after a failed spawn: pid would still be 0, and waitpid(0) waits for any child in the
  // process group.
  if (spawned == 0) waitpid(pid, &raw, 0);
  // Both files are read into strings before dir goes out of scope.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, brisvan::test::read_file(out), brisvan::test::read_file(err)};
}

// The rows compare only the first line of the output; the check after the loop compares the
// version output whole, including its final newline.
TEST(Program, VersionAndHelpOnStandardOutputWithStatusZero) {
  struct Row {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Row rows[] = {
      {{"--version"}, "brisvan 0.1.0"},
      {{"-V"}, "brisvan 0.1.0"},
      {{"--help"}, "Usage: brisvan [OPTIONS] [COMMAND]"},
      {{"help", "enroll"},
       "Usage: brisvan enroll [OPTIONS] --site <SITE> --name <NAME> --save-to <SAVE_TO> --code-file <CODE_FILE>"},
      {{"queue", "-h"}, "Usage: brisvan queue [OPTIONS] --to <TO> <PATHS>..."},
  };
  for (const auto& row : rows) {
    auto run = run_program(row.args);
    EXPECT_EQ(run.status, 0) << row.first_line;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), row.first_line);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(run_program({"--version"}).out, "brisvan 0.1.0\n");
}

// The message must be the first line on standard error, with a usage line somewhere after it and
// nothing on standard output.
TEST(Program, UsageErrorsOnStandardErrorWithStatusTwo) {
  struct Row {
    std::vector<std::string> args;
    std::string first_line;
  };
  // enable-local-network is refused as soon as another argument follows it, although the word
  // alone is accepted in the last test. For 'x', "found 1" is the length of the value.
  const Row rows[] = {
      {{"bogus"}, "error: unrecognized subcommand 'bogus'"},
      {{"enable-local-network", "x"}, "error: unrecognized subcommand 'enable-local-network'"},
      {{"install", "x"}, "error: unexpected argument 'x' found"},
      {{"queue", "--to", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
       "error: the following required arguments were not provided:"},
      {{"queue", "--to", "x", "a"}, "error: invalid value 'x' for '--to <TO>': invalid length: found 1"},
      {{"--state", "a", "run", "--state", "b"}, "error: the argument '--state <STATE>' cannot be used multiple times"},
      {{"enroll", "--name", "\xFF"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  for (const auto& row : rows) {
    auto run = run_program(row.args);
    EXPECT_EQ(run.status, 2) << row.first_line;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), row.first_line);
    EXPECT_NE(run.err.find("\nUsage: brisvan"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(Program, LocalNetworkModeWritesNothing) {
  // PowerShell is not reachable from this build: the mode fails, silently.
  auto run = run_program({"enable-local-network"});
  // Status 1 separates a mode that ran and failed from a command line that was refused, which
  // gives 2.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

}  // namespace
#endif

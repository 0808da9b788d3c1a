#pragma once
// Runs a real program from outside, with an environment of the test's making.
#ifndef _WIN32

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brisvan::test {

struct ProgramRun {
  int status = -1;  // the exit status, -1 after a signal
  std::string out;
  std::string err;
};

// The argument and environment vectors of an exec, owning their text; made
// before a fork, since the child may only exec.
class ExecVectors {
 public:
  ExecVectors(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env);
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> argv_text_;
  std::vector<std::string> env_text_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// Runs program with args and exactly the environment env, standard input on
// /dev/null, in the folder cwd (the test's own when empty), and waits for it.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::filesystem::path& cwd = {});

// Ends the child pid (SIGTERM, and SIGKILL once grace has passed) and reaps it.
void end_process(pid_t pid, std::chrono::milliseconds grace);

// Polls until the condition holds; false when it did not within the limit.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(15000));

// The process that holds the flock on path, found in /proc/locks, or none.
std::optional<int> lock_holder(const std::filesystem::path& path);

// Ends the process holding the lock on path, by its id, and waits until the lock
// is free again.
void end_lock_holder(const std::filesystem::path& path);

}  // namespace brisvan::test

#endif

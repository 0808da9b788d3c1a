#pragma once
// A real program left running while a test goes on, such as an agent's `run`.
#ifndef _WIN32

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brisvan::test {

class BackgroundProgram {
 public:
  // Starts program with args and exactly the environment env, standard input on
  // /dev/null and both output streams appended to output. It dies with the test
  // binary.
  BackgroundProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::filesystem::path& output);
  // Ends it (SIGTERM, then SIGKILL) unless it has ended already, and reaps it.
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Its exit status (-1 after a signal) once it ended within limit; none while it runs.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace brisvan::test

#endif

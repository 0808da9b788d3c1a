#pragma once
// Stand-ins of the desktop programs the agent starts (zenity, xdg-open,
// powershell.exe): small shell scripts that record their arguments.
#ifndef _WIN32

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brisvan::test {

// An executable script at path that appends its arguments, each ended by a NUL
// byte and the call ended by a line feed, to <path>.args, writes the contents of
// <path>.out to its standard output, runs <path>.extra (shell text) when present
// and exits with the number in <path>.exit (0 when absent).
class RecordingProgram {
 public:
  explicit RecordingProgram(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  void set_output(const std::string& output) const;
  void set_exit_code(int code) const;
  // Shell commands run before exiting; "$@" holds the arguments.
  void set_extra(const std::string& shell_text) const;
  // One list of arguments per call, in call order.
  std::vector<std::vector<std::string>> calls() const;

 private:
  std::filesystem::path path_;
};

// A PATH for programs run with the stand-ins of folder bin: bin first, then only
// the few tools that the stand-ins' scripts use (linked into bin/.tools), so that
// a program of the machine never answers in place of a stand-in a test removed.
std::string stand_in_path(const std::filesystem::path& bin);

// Sets an environment variable (none: unsets it) for the value's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace brisvan::test

#endif

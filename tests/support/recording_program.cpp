#ifndef _WIN32
#include "support/recording_program.hpp"

#include <unistd.h>

#include <cstdlib>

#include "support/files.hpp"

namespace brisvan::test {

namespace {

std::string sibling(const std::filesystem::path& path, const char* suffix) {
  return path.string() + suffix;
}

// Single quotes for the shell.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

RecordingProgram::RecordingProgram(std::filesystem::path path) : path_(std::move(path)) {
  std::string self = shell_quote(path_.string());
  // The suffixes follow the quoted path directly and the shell joins both into one word. The
  // .extra text is sourced, not started, so it sees the same "$@", and an exit in it ends the
  // script before .exit is read.
  write_file(path_,
             "#!/bin/sh\n"
             "for a in \"$@\"; do printf '%s\\0' \"$a\" >> " + self + ".args; done\n"
             "printf '\\n' >> " + self + ".args\n"
             "[ -f " + self + ".out ] && cat " + self + ".out\n"
             "[ -f " + self + ".extra ] && . " + self + ".extra\n"
             "exit $(cat " + self + ".exit 2>/dev/null || echo 0)\n");
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
}

void RecordingProgram::set_output(const std::string& output) const { write_file(sibling(path_, ".out"), output); }

void RecordingProgram::set_exit_code(int code) const {
  write_file(sibling(path_, ".exit"), std::to_string(code));
}

void RecordingProgram::set_extra(const std::string& shell_text) const {
  write_file(sibling(path_, ".extra"), shell_text + "\n");
}

// The arguments "a" and "" are stored as a, NUL, NUL, line feed and come back as {"a", ""}; a call
// without arguments is a lone line feed and gives an empty list. A call whose line feed is not
// written yet is left out.
std::vector<std::vector<std::string>> RecordingProgram::calls() const {
  std::string text = read_file(sibling(path_, ".args"));
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> current;
  std::string arg;
  // A call is its NUL-ended arguments and one line feed; a line feed inside an
  // argument comes before its NUL.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') {
      current.push_back(arg);
      arg.clear();
    } else if (c == '\n' && arg.empty()) {
      calls.push_back(current);
      current.clear();
    } else {
      arg += c;
    }
  }
  return calls;
}

std::string stand_in_path(const std::filesystem::path& bin) {
  const std::filesystem::path tools = bin / ".tools";
  std::filesystem::create_directories(tools);
  for (const char* tool : {"sh", "cat", "base64", "iconv", "wc", "sleep"}) {
    for (const char* dir : {"/usr/bin", "/bin"}) {
      const std::filesystem::path found = std::filesystem::path(dir) / tool;
      if (::access(found.c_str(), X_OK) == 0) {
        std::error_code ignored;
        std::filesystem::create_symlink(found, tools / tool, ignored);
        break;
      }
    }
  }
  return bin.string() + ":" + tools.string();
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // The old value is copied before setenv, which may invalidate the pointer from getenv. A
  // variable that was unset leaves old_ without a value, so the destructor unsets it again instead
  // of making it empty. Objects for the same name must end in reverse order of creation.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace brisvan::test
#endif

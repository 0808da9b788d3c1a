#pragma once
// A user's desktop made for one test, for running the real program in it: a home
// folder, recording stand-ins of zenity and xdg-open first on PATH, a recording
// powershell.exe under SystemRoot, and nothing else of the test's environment.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "support/files.hpp"
#include "support/program_run.hpp"
#include "support/recording_program.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::test {

class Desktop {
 public:
  Desktop() {
    std::filesystem::create_directories(home);
    env = {{"PATH", stand_in_path(root / "bin")},
           {"HOME", home.string()},
           {"SystemRoot", (root / "Windows").string()}};
  }
  // Agents that the program started in the background hold their state
  // folder's lock; they end with the test.
  ~Desktop() {
    for (const auto& state : agent_states) end_lock_holder(state / "agent.lock");
  }

  TempDir root;
  const std::filesystem::path home = root / "home";
  const std::filesystem::path default_state = home / "BrisvanAgent";
  RecordingProgram zenity{root / "bin" / "zenity"};
  RecordingProgram xdg_open{root / "bin" / "xdg-open"};
  RecordingProgram powershell{root / "Windows" / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe"};
  std::map<std::string, std::string> env;
  std::vector<std::filesystem::path> agent_states{default_state};

  ProgramRun run(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) const {
    return run_program(BRISVAN_PROGRAM_PATH, args, env, cwd);
  }
  std::string log(const std::filesystem::path& state) const { return read_file(state / "agent.log"); }
  std::string log() const { return log(default_state); }
};

// The script of one recorded powershell.exe call, decoded from -EncodedCommand.
inline std::string powershell_script(const std::vector<std::string>& call) {
  if (call.size() != 5 || call[3] != "-EncodedCommand") {
    ADD_FAILURE() << "not an encoded PowerShell call";
    return {};
  }
  Bytes bytes = base64_decode(call[4]);
  std::string script;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t unit = bytes[i] | (bytes[i + 1] << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      std::uint32_t low = bytes[i + 2] | (bytes[i + 3] << 8);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    append_utf8(script, unit);
  }
  return script;
}

// The zenity arguments of a message box.
inline std::vector<std::string> message_box_call(const std::string& kind, const std::string& caption,
                                                 const std::string& text) {
  return {"--" + kind, "--no-markup", "--title=" + caption, "--text=" + text};
}

}  // namespace brisvan::test

#endif

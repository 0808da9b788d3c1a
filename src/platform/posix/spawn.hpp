#pragma once

// Starting programs on POSIX, shared by the process, desktop and browser services.
#include <sys/types.h>

#include <string>

#include "platform/process.hpp"

namespace brisvan::platform::posix {

struct SpawnOptions {
  bool search_path = false;     // look the program up on PATH (desktop tools)
  bool new_session = false;     // setsid: detached from our terminal and process group
  bool capture_output = false;  // standard output into a pipe, read by run_and_capture
};

struct Spawned {
  pid_t pid = -1;
  int output = -1;  // read end of the output pipe, or -1
};

// Standard streams go to /dev/null (output to the pipe when captured); signal
// dispositions and the signal mask start from the defaults. Failures to start,
// also of exec (a missing program), are the system's errors.
Spawned spawn(const Command& command, const SpawnOptions& options);

// Waits for the process and returns its exit code, 128 + N for a death by signal N.
std::uint32_t wait_exit_code(pid_t pid);

struct Captured {
  std::uint32_t exit_code = 0;
  std::string output;
};

// Runs the program to its end and returns its exit code and standard output.
Captured run_and_capture(const Command& command, bool search_path);

}  // namespace brisvan::platform::posix

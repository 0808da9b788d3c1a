#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brisvan::platform {

// A program and its arguments. Arguments are paths so that any folder name fits
// unchanged; plain words convert implicitly ({"--state", dir, "run"}).
struct Command {
  std::filesystem::path program;
  std::vector<std::filesystem::path> args;
};

// Whether an argument stays unquoted in command lines and desktop entries: made
// only of letters, digits and "-_.:=/".
bool is_plain_argument(std::string_view arg);

// The Windows command line of a command: the program always between double
// quotes, each argument quoted unless it is made of letters, digits and "-_.:=/"
// only, with the backslash rules that CommandLineToArgvW undoes. Not valid Unicode
// becomes U+FFFD.
std::string windows_command_line(const Command& command);

// Starts the program on its own and does not wait for it: on Windows without
// handles of ours and without creation flags; on POSIX in a new session with
// its standard streams on /dev/null. Fails with the system's error when the
// process cannot be created. The program is taken as given, never searched for.
void start_detached(const Command& command);

// Runs the program with no window and its standard streams on the null device,
// waits for it without a time limit and returns its exit code (on POSIX a death
// by signal N gives 128 + N). Start and wait failures are the system's errors.
std::uint32_t run_hidden(const Command& command);

}  // namespace brisvan::platform

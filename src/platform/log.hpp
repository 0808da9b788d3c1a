#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace brisvan::platform {

// agent.log is moved to agent.previous.log once it is larger than this, checked
// before each line.
constexpr std::uint64_t LOG_ROTATE_BYTES = 1'048'576;

// A log line is one line, yet it carries texts from outside (a peer's file names
// and refusal reasons, the service's messages) that could end it and forge the
// next. So control characters are escaped: line feed, carriage return and tab as
// \n, \r, \t, every other C0 control, DEL and the Unicode line breaks U+0085,
// U+2028 and U+2029 as \u{hex}. A backslash stays as it is: the log is read by
// people, Windows paths are full of them, and without a raw line break no line
// can be forged.
std::string escape_log_line(std::string_view text);

// Appends the escaped line and a line feed to agent.log in state_dir, rotating
// first when the file is too large. Opens and closes the file for every line and
// never fails: an error drops the line (or skips the rotation) silently.
void append_log(const std::filesystem::path& state_dir, std::string_view line) noexcept;

}  // namespace brisvan::platform

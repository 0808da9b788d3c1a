/*
 * Builds Windows command lines from a program and its arguments, leaving plain arguments bare and
 * quoting the rest.
 */
#include "platform/process.hpp"

#include <string_view>

#include "platform/path_text.hpp"

namespace brisvan::platform {

bool is_plain_argument(std::string_view arg) {
  // An empty argument has to appear as "" or it would vanish from the command line.
  if (arg.empty()) return false;
  for (char c : arg) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.' || c == ':' || c == '=' || c == '/';
    if (!ok) return false;
  }
  return true;
}

namespace {

// Backslashes count literally unless a quote follows them, so those before a
// quote, and before the closing quote, are doubled.
void append_quoted(std::string& out, std::string_view arg) {
  out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubles the pending backslashes and adds one to escape the quote: a\"b is written as
      // a\\\"b.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

std::string windows_command_line(const Command& command) {
  std::string line;
  append_quoted(line, path_to_text_lossy(command.program));
  for (const auto& arg : command.args) {
    std::string text = path_to_text_lossy(arg);
    line += ' ';
    if (is_plain_argument(text)) {
      line += text;
    } else {
      append_quoted(line, text);
    }
  }
  return line;
}

}  // namespace brisvan::platform

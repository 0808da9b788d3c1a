/*
 * Writes each message as one line of agent.log, moving a grown log aside first. The text is
 * escaped before the lock is taken; the size check, the rotation and the write then run under one
 * mutex for the whole process, so threads take turns. The file is opened anew for each line, so no
 * open handle stands in the way of a later rename.
 */
#include "platform/log.hpp"

#include <cstdio>
#include <mutex>
#include <system_error>

#include "platform/file.hpp"
#include "platform/rename.hpp"

namespace brisvan::platform {

namespace {

void append_code(std::string& out, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", value);
  out += buffer;
}

}  // namespace

std::string escape_log_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_code(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      append_code(out, 0x85);
      // Skips the second byte; the loop's own step passes the first.
      i += 1;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      append_code(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void append_log(const std::filesystem::path& state_dir, std::string_view line) noexcept {
  // Two threads that both saw a large file would rotate twice, and the second
  // rename would put a fresh one-line log over the previous one.
  static std::mutex serial;
  try {
    // Escaped before the line feed is added, or that one would be escaped too.
    std::string text = escape_log_line(line);
    text += '\n';
    std::lock_guard<std::mutex> hold(serial);
    auto log = state_dir / "agent.log";
    std::error_code ec;
    auto size = std::filesystem::file_size(log, ec);  // follows links
    // A log that does not exist yet sets ec and so skips the rotation.
    if (!ec && size > LOG_ROTATE_BYTES) {
      try {
        rename_replace(log, state_dir / "agent.previous.log");
      } catch (...) {
        // The line then goes to the large file.
      }
    }
    // After a rotation the name is free, and create starts a new file.
    File file = File::open(log, {.create = true, .append = true});
    file.write_all(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  } catch (...) {
  }
}

}  // namespace brisvan::platform

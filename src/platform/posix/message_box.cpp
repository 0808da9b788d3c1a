#include "platform/message_box.hpp"

#include <string>

#include "base/error.hpp"
#include "platform/posix/spawn.hpp"

namespace brisvan::platform {

namespace {

// --no-markup: the texts carry file names and service messages, not Pango markup.
std::uint32_t run_zenity(const char* kind, std::string_view caption, std::string_view text) {
  Command command{"zenity", {kind, "--no-markup", "--title=" + std::string(caption), "--text=" + std::string(text)}};
  posix::Spawned child;
  try {
    child = posix::spawn(command, {.search_path = true});
  } catch (const std::exception&) {
    throw Error::chained("Could not show a message box");
  }
  return posix::wait_exit_code(child.pid);
}

}  // namespace

void show_message_box(std::string_view caption, std::string_view text, MessageLevel level) {
  // Any exit status means the box was closed.
  run_zenity(level == MessageLevel::Info ? "--info" : "--error", caption, text);
}

bool ask_yes_no(std::string_view caption, std::string_view text) {
  return run_zenity("--question", caption, text) == 0;
}

}  // namespace brisvan::platform

/*
 * Hands the URL to xdg-open as a single argument, waits for it to exit and reports a non-zero
 * status as an Error.
 */
#include "platform/browser.hpp"

#include <string>

#include "base/error.hpp"
#include "platform/posix/spawn.hpp"

namespace brisvan::platform {

void open_in_browser(std::string_view url) {
  Command command{"xdg-open", {std::string(url)}};
  std::uint32_t code = posix::wait_exit_code(posix::spawn(command, {.search_path = true}).pid);
  if (code != 0) throw Error("xdg-open exited with status " + std::to_string(code));
}

}  // namespace brisvan::platform

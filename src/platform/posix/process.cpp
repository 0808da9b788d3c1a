#include "platform/process.hpp"

#include "platform/posix/spawn.hpp"

namespace brisvan::platform {

void start_detached(const Command& command) {
  // Never waited for: the child stays a zombie until this short-lived process ends.
  posix::spawn(command, {.new_session = true});
}

std::uint32_t run_hidden(const Command& command) {
  return posix::wait_exit_code(posix::spawn(command, {}).pid);
}

}  // namespace brisvan::platform

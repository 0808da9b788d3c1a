#include "platform/read_ahead.hpp"

namespace brisvan::platform {

// Windows takes the sequential-scan hint only when the file is opened, and
// detects sequential reads on its own otherwise.
void advise_sequential_read(File&) noexcept {}

}  // namespace brisvan::platform

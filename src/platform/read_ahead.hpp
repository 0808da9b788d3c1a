#pragma once

#include "platform/file.hpp"

namespace brisvan::platform {

// Tells the system that the file will be read once from start to end, so that
// it reads further ahead on its own. Only a hint: it cannot fail.
void advise_sequential_read(File& file) noexcept;

}  // namespace brisvan::platform

#include "platform/read_ahead.hpp"

#include <fcntl.h>

namespace brisvan::platform {

void advise_sequential_read(File& file) noexcept {
  // Doubles the kernel's read-ahead window for this open file; an error only
  // means the usual window.
  (void)::posix_fadvise(file.native_handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace brisvan::platform

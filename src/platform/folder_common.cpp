/*
 * Builds the error for a refused link and returns it; callers throw it.
 */
#include <cerrno>
#include <string>

#include "platform/folder.hpp"

namespace brisvan::platform {

OsError links_not_supported() {
  return OsError::with_message(EINVAL, OsErrorKind::InvalidInput, std::string(LINKS_NOT_SUPPORTED));
}

}  // namespace brisvan::platform

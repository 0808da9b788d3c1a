/*
 * Turns the raw bytes of a POSIX path into valid UTF-8.
 */
#include "platform/path_text.hpp"

#include "base/utf8.hpp"

namespace brisvan::platform {

std::string path_to_text_lossy(const std::filesystem::path& path) {
  return replace_invalid_utf8(path.native());
}

}  // namespace brisvan::platform

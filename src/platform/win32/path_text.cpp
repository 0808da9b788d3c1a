/*
 * Converts a path to UTF-8 for display; unpaired surrogates, which Windows allows in names, become
 * U+FFFD, so the result may not lead back to the file.
 */
#include "platform/path_text.hpp"

#include "platform/win32/wide.hpp"

namespace brisvan::platform {

std::string path_to_text_lossy(const std::filesystem::path& path) {
  std::wstring wide = path.native();
  for (std::size_t i = 0; i < wide.size(); ++i) {
    bool lead = wide[i] >= 0xD800 && wide[i] <= 0xDBFF;
    bool trail = wide[i] >= 0xDC00 && wide[i] <= 0xDFFF;
    // A valid pair such as D83D DE00 is kept and its second half skipped; D83D before a letter is
    // replaced.
    if (lead && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      ++i;
    } else if (lead || trail) {
      wide[i] = 0xFFFD;
    }
  }
  return win32::to_utf8(wide);
}

}  // namespace brisvan::platform

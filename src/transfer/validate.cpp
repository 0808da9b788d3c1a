/*
 * Checks a list of entries before it is used for a transfer. A first pass tests each entry,
 * collects the lower-cased paths and adds up the sizes; a second pass, which needs the finished
 * set, looks for files that are also folders of other files. The first broken rule ends the check
 * with an Error.
 */
#include "transfer/validate.hpp"

#include <string>
#include <unordered_set>

#include "base/error.hpp"
#include "transfer/paths.hpp"
#include "transfer/unicode.hpp"

namespace brisvan::transfer {

bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::uint64_t validate_entries(const std::vector<Entry>& entries) {
  if (entries.empty() || entries.size() > MAX_TRANSFER_FILES) {
    throw Error("Invalid number of files");
  }
  // Lower-cased paths live in `lowered`; the set only points into it.
  std::vector<std::string> lowered;
  // Must cover all entries: a reallocation would move the strings, and the views in `seen` would
  // dangle.
  lowered.reserve(entries.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(entries.size());
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    check_relative_path(entry.path);
    if (!is_lower_hex_digest(entry.hash)) throw Error("Invalid file identity");
    lowered.push_back(to_lower_full(entry.path));
    if (!seen.insert(lowered.back()).second) throw Error("Overlapping file names");
    // Without the overflow check a wrapped sum could pass the size limit below.
    if (__builtin_add_overflow(total, entry.size, &total)) {
      throw Error("Transfer is too large");
    }
  }
  for (std::string_view path : lowered) {
    // For "a/b/c" this looks up "a" and then "a/b".
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      if (seen.contains(path.substr(0, slash))) {
        throw Error("A file name overlaps a folder name");
      }
    }
  }
  if (total > MAX_TRANSFER_BYTES) throw Error("Transfer is too large");
  return total;
}

}  // namespace brisvan::transfer

#include "transfer/commit.hpp"

#include <algorithm>
#include <vector>

#include "base/error.hpp"
#include "platform/atomic_write.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/paths.hpp"
#include "transfer/unicode.hpp"

namespace brisvan::transfer {
namespace {

// Joins the parts with '/' whatever separator the platform uses, so docs and a.txt give
// docs/a.txt.
std::string marker_text(const std::filesystem::path& relative) {
  std::string text;
  for (const auto& part : relative) {
    auto utf8 = path_to_utf8(part);
    if (!utf8) throw Error("File path is not valid Unicode");
    if (!text.empty()) text += '/';
    text += *utf8;
  }
  return text;
}

}  // namespace

// Repeats the conversion to 100 ns intervals since 1601 with overflow checks. For 1500 ms, 1 *
// 10,000,000 + 500 * 10,000 gives 15,000,000 intervals, to which the epoch offset is added.
bool settable_modified_ms(std::int64_t ms) {
  if (ms < 0) return false;
  std::int64_t intervals = 0;
  if (__builtin_mul_overflow(ms / 1000, std::int64_t{10000000}, &intervals)) return false;
  if (__builtin_add_overflow(intervals, (ms % 1000) * 10000, &intervals)) return false;
  std::int64_t filetime = 0;
  return !__builtin_add_overflow(intervals, UNIX_EPOCH_FILETIME, &filetime);
}

std::filesystem::path candidate_path(const std::filesystem::path& relative, int n) {
  auto name = path_to_utf8(relative.filename());
  if (!name) throw Error("Invalid name");
  std::string_view text = *name;
  std::size_t dot = text.rfind('.');
  std::string_view stem = text;
  std::string extension;
  // Only the last dot splits, and a leading one does not: archive.tar.gz becomes archive.tar
  // (1).gz, while .env becomes .env (1).
  if (dot != std::string_view::npos && dot != 0) {
    stem = text.substr(0, dot);
    extension = std::string(text.substr(dot));
  }
  if (stem.empty()) throw Error("Invalid name");
  std::string suffix = " (" + std::to_string(n) + ")" + extension;
  auto units = utf16_units(suffix);
  // An extension too long for the suffix limit is dropped, so that room remains for the stem.
  if (!units || *units > MAX_SUFFIX_UTF16_UNITS) {
    suffix = " (" + std::to_string(n) + ")";
    // This suffix is plain ASCII, so its bytes equal its UTF-16 units.
    units = suffix.size();
  }
  std::string candidate(utf16_prefix(stem, MAX_NAME_UTF16_UNITS - *units));
  candidate += suffix;
  return relative.parent_path() / path_from_utf8(candidate);
}

void commit_received_file(const PartialsFolder& folder, std::uint64_t index, const Entry& entry,
                          const platform::File& part) {
  auto relative = check_relative_path(entry.path);
  check_in_place(folder);
  // Held from the root down: a folder swapped for a link cannot take the file elsewhere.
  std::optional<platform::Folder> sub = open_destination_folder(folder.root_folder, relative);
  const platform::Folder& into = sub ? *sub : folder.root_folder;
  const auto part_file = part_name(index);
  const auto marker = saved_marker_name(index);
  // As small as the file allows: commits of small files are frequent.
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::clamp<std::uint64_t>(entry.size, 1, HASH_CHUNK_BYTES)));
  for (int n = 0; n < MAX_NAME_CANDIDATES; ++n) {
    auto candidate = n == 0 ? relative : candidate_path(relative, n);
    resolve_destination(folder.root, candidate, false);
    const auto name = candidate.filename();
    if (entry_no_links(into, name)) {
      if (matches_entry(into, name, entry, buffer)) {
        platform::write_file_atomically(folder.transfer, marker, as_bytes(marker_text(candidate)));
        folder.transfer.remove_file(part_file);
        return;
      }
      continue;
    }
    // The marker goes first: a crash after it still finds the part file whole.
    platform::write_file_atomically(folder.transfer, marker, as_bytes(marker_text(candidate)));
    // What is renamed is the file received, not a link put in its place. (A swap in
    // the instant between this check and the rename moves the link itself, inside
    // the receiving folder, and no file elsewhere.)
    if (!folder.transfer.holds(part_file, part)) throw Error("The part file was replaced");
    try {
      folder.transfer.rename_no_replace(part_file, into, name);
      return;
    } catch (const OsError& e) {
      if (e.kind() != OsErrorKind::AlreadyExists) throw;
    }
  }
  throw Error("No available name for " + entry.path);
}

void finish_received_file(const Entry& entry, platform::File part,
                          std::shared_ptr<const PartialsFolder> folder, std::uint64_t index) {
  if (entry.modified_ms && settable_modified_ms(*entry.modified_ms)) {
    part.set_modified_ms(*entry.modified_ms);
  }
  part.flush_to_disk();
  // Open until the commit has made sure that the name still holds this file.
  commit_received_file(*folder, index, entry, part);
  part.close();
}

}  // namespace brisvan::transfer

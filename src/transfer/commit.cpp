/*
 * Gives a received part file its final name under the destination root. It tries the entry's own
 * name, then numbered variants, until it finds an identical file or a free name. The chosen name
 * is written to a marker before the part file is moved or removed, so an interrupted commit leaves
 * a record of where the content was meant to go.
 */
#include "transfer/commit.hpp"

#include <algorithm>
#include <vector>

#include "base/error.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fs.hpp"
#include "platform/rename.hpp"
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

void commit_received_file(const PartialsFolder& folder, std::uint64_t index, const Entry& entry) {
  auto relative = check_relative_path(entry.path);
  resolve_destination(folder.root, relative, true);
  auto part = part_path(folder, index);
  auto marker = saved_marker_path(folder.transfer_dir, index);
  // As small as the file allows: commits of small files are frequent.
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::clamp<std::uint64_t>(entry.size, 1, HASH_CHUNK_BYTES)));
  for (int n = 0; n < MAX_NAME_CANDIDATES; ++n) {
    auto candidate = n == 0 ? relative : candidate_path(relative, n);
    auto destination = resolve_destination(folder.root, candidate, false);
    if (metadata_no_links(destination)) {
      // An identical file means the content is already in place, for example from an earlier
      // commit, so no second copy is made.
      if (matches_entry(destination, entry, buffer)) {
        platform::write_file_atomically(marker, as_bytes(marker_text(candidate)));
        // Removed only after the marker is written, so a stop between the two still leaves the
        // name on record.
        platform::remove_file(part);
        return;
      }
      continue;
    }
    // The marker goes first: a crash after it still finds the part file whole.
    platform::write_file_atomically(marker, as_bytes(marker_text(candidate)));
    try {
      platform::rename_no_replace(part, destination);
      return;
    } catch (const OsError& e) {
      // Another file may take the name between the check above and the rename. The loop then tries
      // the next candidate, and its marker replaces this one.
      if (e.kind() != OsErrorKind::AlreadyExists) throw;
    }
  }
  throw Error("No available name for " + entry.path);
}

void finish_received_file(const Entry& entry, platform::File part,
                          std::shared_ptr<const PartialsFolder> folder, std::uint64_t index) {
  if (entry.modified_ms && settable_modified_ms(*entry.modified_ms)) {
    // Set after the content is written, since later writes would change the time again, and before
    // the flush.
    part.set_modified_ms(*entry.modified_ms);
  }
  part.flush_to_disk();
  // The handle is closed before the commit renames or removes the file by its path.
  part.close();
  commit_received_file(*folder, index, entry);
}

}  // namespace brisvan::transfer

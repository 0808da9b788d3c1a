/*
 * Opens the on-disk folder of one incoming transfer and works out where each file resumes.
 * open_receive_session resolves the root, makes the folders, takes the lock, pins or compares the
 * manifest, and only then plans an offset per entry and weighs the missing bytes against the free
 * space. That order matters: part files and markers are named by entry index alone, so they mean
 * something only while the lock is held and the entry list is the one they were made for.
 */
#include "transfer/partials_folder.hpp"

#include <string>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "json/json_file.hpp"
#include "json/reader.hpp"
#include "json/value_readers.hpp"
#include "json/writer.hpp"
#include "platform/final_path.hpp"
#include "platform/fs.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/entry_json.hpp"
#include "transfer/limits.hpp"
#include "transfer/paths.hpp"
#include "transfer/validate.hpp"

namespace brisvan::transfer {
namespace {

void ensure_folder(const std::filesystem::path& path) {
  // A link at path throws from metadata_no_links before anything is created.
  if (!metadata_no_links(path)) platform::create_directory_all(path);
}

std::string read_text_file(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  std::string text;
  std::uint8_t chunk[4096];
  while (std::size_t n = file.read(chunk)) text.append(reinterpret_cast<const char*>(chunk), n);
  return text;
}

// The offset of entry i when neither a marker nor its destination holds it.
std::uint64_t part_offset(const std::filesystem::path& part, const Entry& entry) {
  // Only a plain file no longer than the entry counts as progress. For a size of 1000, a part of
  // 400 bytes resumes at 400 and one of 1000 at 1000, while one of 1001 starts again at 0.
  auto md = metadata_no_links(part);
  if (md && md->kind == platform::EntryKind::File && md->size <= entry.size) return md->size;
  return 0;
}

// Looks at the path named in the marker, then at the entry's own path, then at the part file. A
// marker whose file is gone or no longer matches is no error; the search just goes on.
std::optional<std::uint64_t> plan_entry(const PartialsFolder& folder, std::uint64_t index,
                                        const Entry& entry, std::span<std::uint8_t> buffer) {
  auto marker = saved_marker_path(folder.transfer_dir, index);
  if (metadata_no_links(marker)) {
    auto text = read_text_file(marker);
    if (!is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    // The marker's text goes through the same check as an offered path, so one that holds ".."
    // throws instead of leading out of root.
    auto saved = resolve_destination(folder.root, check_relative_path(text), false);
    if (matches_entry(saved, entry, buffer)) return std::nullopt;
  }
  auto own = resolve_destination(folder.root, check_relative_path(entry.path), false);
  if (matches_entry(own, entry, buffer)) return std::nullopt;
  return part_offset(part_path(folder, index), entry);
}

}  // namespace

std::filesystem::path part_path(const PartialsFolder& folder, std::uint64_t index) {
  return folder.transfer_dir / (std::to_string(index) + ".part");
}

std::filesystem::path saved_marker_path(const std::filesystem::path& transfer_dir,
                                        std::uint64_t index) {
  return transfer_dir / (std::to_string(index) + ".saved");
}

std::vector<Entry> read_manifest(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  auto reader = json::Reader::file(file);
  auto entries = parse_entry_list(reader);
  json::expect_end(reader);
  return entries;
}

void write_manifest(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  json::write_json_file(path, [&](json::Writer& writer) { write_entries(writer, entries); });
}

bool manifest_matches(const std::vector<Entry>& stored, const std::vector<Entry>& offered) {
  // Stops at the shorter list: two stored entries against three offered give true if the first two
  // agree. Position counts as well, since the same entries in another order would pair part files
  // with the wrong entry.
  for (std::size_t i = 0; i < stored.size() && i < offered.size(); ++i) {
    if (!(stored[i] == offered[i])) return false;
  }
  return true;
}

PartialsFolder open_receive_session(const std::filesystem::path& destination, const Uuid& sender,
                                    std::string_view identity, const std::vector<Entry>& entries,
                                    const FreeSpaceSource& free_space) {
  // The identity names a folder; never let it carry anything but hex digits.
  if (!is_lower_hex_digest(identity)) throw Error("Invalid transfer identity");
  PartialsFolder folder;
  // The platform's own resolution: the standard library's canonical() cannot
  // walk Windows' extended-length form, in which the receiving folder is saved.
  folder.root = platform::final_path(destination);

  auto partials = folder.root / path_from_utf8(PARTIALS_DIR_NAME);
  ensure_folder(partials);
  folder.transfer_dir = partials / (sender.to_string() + "-" + std::string(identity));
  ensure_folder(folder.transfer_dir);

  auto lock_path = folder.transfer_dir / "transfer.lock";
  // Called only for its throw when a link stands in place of the lock file; a missing file is
  // fine, as the open below creates it.
  metadata_no_links(lock_path);
  auto lock = platform::File::open(lock_path, {.read = true, .write = true, .create = true});
  // Whatever exception the lock attempt throws is reported as TRANSFER_ALREADY_OPEN.
  try {
    lock.try_lock_exclusive();
  } catch (const std::exception&) {
    throw Error::chained(std::string(TRANSFER_ALREADY_OPEN));
  }
  // From here the lock belongs to folder: it goes to the caller on success and ends with folder if
  // a later step throws.
  folder.lock = std::move(lock);

  auto manifest = folder.transfer_dir / "manifest.json";
  if (!metadata_no_links(manifest)) {
    write_manifest(manifest, entries);
  } else {
    auto stored = read_manifest(manifest);
    if (stored.size() != entries.size() || !manifest_matches(stored, entries)) {
      throw Error("The transfer no longer matches its original files");
    }
  }

  folder.offsets.reserve(entries.size());
  std::vector<std::uint8_t> buffer(TRANSFER_BLOCK_SIZE);
  std::uint64_t needed = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto offset = plan_entry(folder, i, entries[i], buffer);
    // Cannot wrap, as part_offset never exceeds the entry's size. A saved file of 1000 bytes, one
    // of 500 with a 200-byte part and a new one of 300 need 0 + 300 + 300 = 600 bytes.
    if (offset) needed += entries[i].size - *offset;
    folder.offsets.push_back(offset);
  }
  // Exactly enough space passes; only a shortfall throws.
  if (needed > free_space(folder.root)) {
    throw Error("Not enough free space on the receiving device");
  }
  return folder;
}

}  // namespace brisvan::transfer

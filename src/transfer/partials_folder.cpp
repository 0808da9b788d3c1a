/*
 * Builds the on-disk state that lets an interrupted receive resume. open_receive_session walks
 * from the destination down to the transfer folder by handle, takes the lock, clears leftovers,
 * pins or compares the manifest, and only then asks plan_entry where each entry stands. An entry's
 * state lies under two names made from its index: 3.part holds received bytes, 3.saved the
 * relative path of the stored file. The lock must come before the later steps, since they delete,
 * write and measure files that another session could be changing.
 */
#include "transfer/partials_folder.hpp"

#include <string>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "json/json_file.hpp"
#include "json/reader.hpp"
#include "json/value_readers.hpp"
#include "json/writer.hpp"
#include "platform/atomic_write.hpp"
#include "platform/final_path.hpp"
#include "platform/fs.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/entry_json.hpp"
#include "transfer/limits.hpp"
#include "transfer/paths.hpp"
#include "transfer/validate.hpp"

namespace brisvan::transfer {
namespace {

// Made when missing; a link there is refused.
platform::Folder open_or_make(const platform::Folder& parent, const std::filesystem::path& name) {
  // Creation is asked for only when nothing stands under the name.
  auto md = entry_no_links(parent, name);
  return parent.open_folder(name, !md);
}

std::string read_text_file(const platform::Folder& folder, const std::filesystem::path& name) {
  auto file = folder.open_file(name, {.read = true});
  std::string text;
  std::uint8_t chunk[4096];
  while (std::size_t n = file.read(chunk)) text.append(reinterpret_cast<const char*>(chunk), n);
  return text;
}

std::vector<Entry> parse_manifest(platform::File& file) {
  auto reader = json::Reader::file(file);
  auto entries = parse_entry_list(reader);
  json::expect_end(reader);
  return entries;
}

// The offset of entry i when neither a marker nor its destination holds it.
std::uint64_t part_offset(const platform::Folder& transfer, std::uint64_t index, const Entry& entry) {
  auto md = entry_no_links(transfer, part_name(index));
  // A part longer than its entry cannot be a prefix of it and counts as nothing: for an entry of
  // 100 bytes, a part of 40 resumes at 40, one of 120 at 0. The kept bytes are not verified here;
  // the digest taken after receiving covers them.
  if (md && md->kind == platform::EntryKind::File && md->size <= entry.size) return md->size;
  return 0;
}

// None means the file is already in place. The marker is asked first, then the entry's own path,
// and the part file only when neither matches.
std::optional<std::uint64_t> plan_entry(const PartialsFolder& folder, std::uint64_t index,
                                        const Entry& entry, std::span<std::uint8_t> buffer) {
  auto marker = saved_marker_name(index);
  if (entry_no_links(folder.transfer, marker)) {
    // The marker's text comes from disk, so it passes the same rules as an offered path before it
    // is joined to the root. A marker whose file no longer matches is not an error: the search
    // goes on below.
    auto text = read_text_file(folder.transfer, marker);
    if (!is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    auto saved = resolve_destination(folder.root, check_relative_path(text), false);
    if (matches_entry(saved, entry, buffer)) return std::nullopt;
  }
  auto own = resolve_destination(folder.root, check_relative_path(entry.path), false);
  if (matches_entry(own, entry, buffer)) return std::nullopt;
  return part_offset(folder.transfer, index, entry);
}

}  // namespace

std::filesystem::path part_name(std::uint64_t index) { return std::to_string(index) + ".part"; }

std::filesystem::path saved_marker_name(std::uint64_t index) { return std::to_string(index) + ".saved"; }

std::filesystem::path part_path(const PartialsFolder& folder, std::uint64_t index) {
  return folder.transfer_dir / part_name(index);
}

std::filesystem::path saved_marker_path(const std::filesystem::path& transfer_dir,
                                        std::uint64_t index) {
  return transfer_dir / saved_marker_name(index);
}

std::vector<Entry> read_manifest(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  return parse_manifest(file);
}

void write_manifest(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  json::write_json_file(path, [&](json::Writer& writer) { write_entries(writer, entries); });
}

bool manifest_matches(const std::vector<Entry>& stored, const std::vector<Entry>& offered) {
  for (std::size_t i = 0; i < stored.size() && i < offered.size(); ++i) {
    if (!(stored[i] == offered[i])) return false;
  }
  return true;
}

PartialsFolder open_receive_session(const std::filesystem::path& destination, const Uuid& sender,
                                    std::string_view identity, const std::vector<Entry>& entries,
                                    const FreeSpaceSource& free_space, const LeftoverFailed& leftover_failed) {
  // The identity names a folder; never let it carry anything but hex digits.
  if (!is_lower_hex_digest(identity)) throw Error("Invalid transfer identity");
  PartialsFolder folder;
  // The platform's own resolution: the standard library's canonical() cannot
  // walk Windows' extended-length form, in which the receiving folder is saved.
  folder.root = platform::final_path(destination);
  folder.root_folder = platform::Folder::open(folder.root);

  folder.partials = open_or_make(folder.root_folder, path_from_utf8(PARTIALS_DIR_NAME));
  // The same sender offering the same identity gets the same folder, which is how a later session
  // finds its parts.
  const std::filesystem::path name = sender.to_string() + "-" + std::string(identity);
  folder.transfer = open_or_make(folder.partials, name);
  folder.transfer_dir = folder.transfer.path();

  auto lock = folder.transfer.open_file("transfer.lock", {.read = true, .write = true, .create = true});
  try {
    lock.try_lock_exclusive();
  } catch (const std::exception&) {
    throw Error::chained(std::string(TRANSFER_ALREADY_OPEN));
  }
  // The returned value owns the lock; if a later step throws, folder is destroyed and the lock
  // file with it.
  folder.lock = std::move(lock);
  // No other session writes here now: a temporary file is what a killed one left.
  platform::remove_leftover_temp_files(folder.transfer, [&](const std::exception& e) {
    if (leftover_failed) leftover_failed(e);
  });

  const std::filesystem::path manifest = "manifest.json";
  if (!entry_no_links(folder.transfer, manifest)) {
    json::write_json_file(folder.transfer, manifest, [&](json::Writer& writer) { write_entries(writer, entries); });
  } else {
    auto file = folder.transfer.open_file(manifest, {.read = true});
    auto stored = parse_manifest(file);
    // Sizes are compared first because manifest_matches stops at the shorter list: two stored
    // entries would match three offered ones that begin with them.
    if (stored.size() != entries.size() || !manifest_matches(stored, entries)) {
      throw Error("The transfer no longer matches its original files");
    }
  }

  folder.offsets.reserve(entries.size());
  std::vector<std::uint8_t> buffer(TRANSFER_BLOCK_SIZE);
  std::uint64_t needed = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto offset = plan_entry(folder, i, entries[i], buffer);
    // Only bytes still to come count: 100 bytes with 40 kept add 60, a saved entry adds nothing.
    // The offset is at most the size, so the subtraction cannot wrap.
    if (offset) needed += entries[i].size - *offset;
    // A saved entry is pushed as none, not left out, so that offsets[i] belongs to entries[i].
    folder.offsets.push_back(offset);
  }
  if (needed > free_space(folder.root)) {
    throw Error("Not enough free space on the receiving device");
  }
  return folder;
}

void check_in_place(const PartialsFolder& folder) {
  if (!folder.partials.is_at(folder.partials.path()) || !folder.transfer.is_at(folder.transfer_dir)) {
    throw Error("The transfer folder was moved");
  }
}

}  // namespace brisvan::transfer

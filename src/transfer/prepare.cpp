/*
 * Expands each selected path into items, sorts them by relative name, hashes them on several
 * threads, validates the entries and digests them into the identity. The order of these steps
 * matters: entries and sources are matched by index alone, so both must come from the sorted
 * items, and the identity covers the entries in that same order, whatever order they were selected
 * in.
 */
#include "transfer/prepare.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "platform/walk.hpp"
#include "runtime/shared_work.hpp"
#include "transfer/chunked_hash.hpp"
#include "transfer/limits.hpp"
#include "transfer/entry_json.hpp"
#include "transfer/paths.hpp"
#include "transfer/validate.hpp"

namespace brisvan::transfer {
namespace {

// relative is the name offered to the peer, source the local file read for it. entry_of moves
// relative out, so after hashing only source is still usable.
struct Item {
  std::string relative;
  std::filesystem::path source;
};

// The selection's own name, as a file manager shows it: trailing separators
// and "." do not count, ".." and roots have none.
std::optional<std::string> selection_name(const std::filesystem::path& path) {
  std::filesystem::path last;
  // relative_path() drops the root, so "/" leaves last empty. "docs/./" yields "docs", "." and an
  // empty part, which gives the name "docs".
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return path_to_utf8(last);
}

// A path for messages, also when it is not valid Unicode. string() would go
// through the ANSI code page on Windows.
std::string lossy_utf8(const std::filesystem::path& path) {
  if (auto text = path_to_utf8(path)) return *text;
#ifdef _WIN32
  std::wstring wide = path.native();
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const bool lead = wide[i] >= 0xD800 && wide[i] <= 0xDBFF;
    const bool trail = wide[i] >= 0xDC00 && wide[i] <= 0xDFFF;
    // A lead with its trail is one valid character and is stepped over whole; only a lone half
    // becomes U+FFFD.
    if (lead && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      ++i;
    } else if (lead || trail) {
      wide[i] = 0xFFFD;
    }
  }
  auto u8 = std::filesystem::path(wide).u8string();
  return std::string(u8.begin(), u8.end());
#else
  return path.native();
#endif
}

void add_item(std::vector<Item>& items, std::string relative, std::filesystem::path source) {
  items.push_back({std::move(relative), std::move(source)});
  // Checked at each addition, so an oversized selection fails before any file is hashed. Exactly
  // MAX_TRANSFER_FILES items still pass.
  if (items.size() > MAX_TRANSFER_FILES) {
    throw Error("Choose at most " + std::to_string(MAX_TRANSFER_FILES) + " files");
  }
}

void collect_folder(std::vector<Item>& items, const std::string& name,
                    const std::filesystem::path& folder) {
  try {
    platform::walk_directory(folder, [&](const platform::WalkEntry& entry) {
      switch (entry.kind) {
        case platform::EntryKind::Link:
          // Links inside a folder are left out silently, whereas a link that is itself selected
          // fails in metadata_no_links.
          return platform::WalkAction::SkipSubtree;
        case platform::EntryKind::Folder:
        case platform::EntryKind::Missing:
          return platform::WalkAction::Continue;
        // Any other kind is added, regular file or not; entry_of then fails the whole send for one
        // that is not regular.
        default:
          break;
      }
      // Names start with the selection's own: b.txt in the subfolder a of docs becomes
      // "docs/a/b.txt".
      std::string relative = name;
      for (const auto& part : entry.relative) {
        auto text = path_to_utf8(part);
        if (!text) throw Error("File path is not valid Unicode");
        relative += '/';
        relative += *text;
      }
      add_item(items, std::move(relative), entry.path);
      return platform::WalkAction::Continue;
    });
  } catch (const platform::WalkError& e) {
    throw OsError::with_message(e.code(), e.kind(),
                                "IO error for operation on " +
                                    path_to_utf8(e.path()).value_or(lossy_utf8(e.path())) + ": " +
                                    e.message());
  }
}

Entry entry_of(Item& item, std::span<std::uint8_t> buffer) {
  check_relative_path(item.relative);
  auto md = metadata_no_links(item.source);
  if (!md) throw Error("Selected file disappeared");
  // FIFOs, sockets and devices are never opened: reading one could block forever.
  if (md->kind != platform::EntryKind::File) throw Error("Source is not a regular file");
  Entry entry;
  entry.path = std::move(item.relative);
  entry.size = md->size;
  if (md->modified_ms >= 0) entry.modified_ms = md->modified_ms;
  entry.hash = hash_file(item.source, buffer);
  return entry;
}

// Small files cost their system calls more than their bytes, so many are
// hashed at once on free pool threads. The error reported is the first in the
// order of the items, as one by one.
std::vector<Entry> hash_items(std::vector<Item>& items) {
  std::vector<Entry> entries(items.size());
  std::vector<std::exception_ptr> errors(items.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_error{items.size()};
  auto work = [&] {
    std::vector<std::uint8_t> buffer;
    // Indices are handed out in rising order, so all below a failed one are already taken and
    // still run to their end. If 7 fails while 3 is running and 3 then fails too, 3 is the one
    // reported.
    for (std::size_t i = next++; i < items.size() && i < first_error; i = next++) {
      if (buffer.empty()) buffer.resize(TRANSFER_BLOCK_SIZE);
      try {
        entries[i] = entry_of(items[i], buffer);
      } catch (...) {
        errors[i] = std::current_exception();
        std::size_t seen = first_error;
        // Lowers first_error to i unless a smaller index is there already; a failed exchange
        // reloads seen.
        while (i < seen && !first_error.compare_exchange_weak(seen, i)) {
        }
      }
    }
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // hardware_concurrency() may give 0, hence the max above. items must not be empty, or the
  // subtraction would wrap; prepare_transfer has refused that case.
  runtime::share_work(runtime::current_pool(), std::min(cores, items.size()) - 1, work);
  if (first_error < items.size()) std::rethrow_exception(errors[first_error]);
  return entries;
}

}  // namespace

// The same entries in another order give another identity. The receiver keeps partial files per
// identity, so a change of order or of the JSON layout would lose the resume.
std::string transfer_identity(const std::vector<Entry>& entries) {
  const std::string json = entries_to_json(entries);
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_Digest(json.data(), json.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return to_hex(digest);
}

Prepared prepare_transfer(const std::vector<std::filesystem::path>& selection) {
  std::vector<Item> items;
  for (const auto& selected : selection) {
    auto md = metadata_no_links(selected);
    if (!md) throw Error("Selected file is missing");
    auto name = selection_name(selected);
    if (!name) throw Error("Select a named file or folder");
    if (md->kind == platform::EntryKind::Folder) {
      collect_folder(items, *name, selected);
    } else {
      add_item(items, *name, selected);
    }
  }
  if (items.empty()) throw Error("No files to send");
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.relative < b.relative; });

  Prepared prepared;
  prepared.entries = hash_items(items);
  prepared.sources.reserve(items.size());
  for (auto& item : items) prepared.sources.push_back(std::move(item.source));
  prepared.total = validate_entries(prepared.entries);
  prepared.id = transfer_identity(prepared.entries);
  return prepared;
}

}  // namespace brisvan::transfer

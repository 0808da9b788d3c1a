/*
 * Decides which relative paths a transfer may use and follows them below the receiving folder.
 * check_relative_path splits and checks the text one component at a time, and its result feeds one
 * of two walks: resolve_destination works on path names and returns a path, while
 * open_destination_folder goes from handle to handle and returns the last folder. Both look at a
 * component before going below it, refusing links, blocking files and the partials folder. The
 * walks rely on the earlier check and do not repeat its name rules.
 */
#include "transfer/paths.hpp"

#include <unicode/utf8.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "platform/final_path.hpp"
#include "platform/fs.hpp"
#include "transfer/unicode.hpp"

namespace brisvan::transfer {
namespace {

// Letters are in upper case because is_reserved_stem raises the name before comparing; ascii_upper
// leaves the bytes of the superscript digits as they are.
constexpr std::array<std::string_view, 30> RESERVED_NAMES = {
    "CON",       "PRN",       "AUX",       "NUL",       "COM1",      "COM2",
    "COM3",      "COM4",      "COM5",      "COM6",      "COM7",      "COM8",
    "COM9",      "LPT1",      "LPT2",      "LPT3",      "LPT4",      "LPT5",
    "LPT6",      "LPT7",      "LPT8",      "LPT9",      "COM\u00B9", "COM\u00B2",
    "COM\u00B3", "LPT\u00B9", "LPT\u00B2", "LPT\u00B3", "CONIN$",    "CONOUT$"};

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_reserved_stem(std::string_view component) {
  // Only the part before the first dot counts, without trailing white space: "con .txt" gives
  // "CON" and is refused, "console.txt" gives "CONSOLE" and passes.
  auto stem = trim_trailing_white_space(component.substr(0, component.find('.')));
  std::string upper(stem);
  for (auto& c : upper) c = ascii_upper(c);
  for (auto name : RESERVED_NAMES) {
    if (upper == name) return true;
  }
  return false;
}

// Control characters, the characters Windows forbids in names, and invalid UTF-8.
bool has_forbidden_character(std::string_view component) {
  auto length = static_cast<std::int32_t>(component.size());
  auto* bytes = reinterpret_cast<const std::uint8_t*>(component.data());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT moves i past the sequence it read and makes c negative when that sequence is
    // ill-formed.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return true;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    // The range test must precede the cast: U+013A cut to one byte would be 0x3A, a colon, and a
    // valid letter would be refused.
    if (c < 0x80 &&
        std::string_view("\\<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool is_valid_component(std::string_view component) {
  if (component.empty()) return false;
  if (is_reserved_stem(component)) return false;
  // This also refuses "." and "..", so no component can lead out of the root. Windows drops
  // trailing dots and spaces, which would let two names mean one file.
  if (component.back() == ' ' || component.back() == '.') return false;
  if (component.size() == PARTIALS_DIR_NAME.size() && is_partials_name(component)) return false;
  if (has_forbidden_character(component)) return false;
  auto units = utf16_units(component);
  return units && *units <= MAX_NAME_UTF16_UNITS;
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  // The char8_t view makes the path constructor read UTF-8; plain char would be taken in the
  // native narrow encoding on Windows.
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  try {
    auto u8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
  } catch (const std::exception&) {
    return std::nullopt;
  }
#else
  const std::string& native = path.native();
  if (!is_valid_utf8(native)) return std::nullopt;
  return native;
#endif
}

std::filesystem::path check_relative_path(std::string_view text) {
  if (text.size() > MAX_RELATIVE_PATH_BYTES) throw Error("File path is too long");
  std::filesystem::path result;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    auto component = text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Empty components fail here, which refuses empty text, "/a", "a//b" and "a/". With no leading
    // slash and no colon allowed, the join below cannot be replaced by an absolute path.
    if (!is_valid_component(component)) {
      throw Error("Invalid file path: " + std::string(text));
    }
    result /= path_from_utf8(component);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return result;
}

bool is_partials_name(std::string_view component) {
  if (component.size() != PARTIALS_DIR_NAME.size()) return false;
  for (std::size_t i = 0; i < component.size(); ++i) {
    if (ascii_upper(component[i]) != ascii_upper(PARTIALS_DIR_NAME[i])) return false;
  }
  return true;
}

std::optional<platform::Metadata> metadata_no_links(const std::filesystem::path& path) {
  auto md = platform::symlink_metadata(path);
  if (md.kind == platform::EntryKind::Missing) return std::nullopt;
  if (md.kind == platform::EntryKind::Link) throw platform::links_not_supported();
  return md;
}

std::optional<platform::Metadata> entry_no_links(const platform::Folder& folder, const std::filesystem::path& name) {
  auto md = folder.entry(name);
  if (md.kind == platform::EntryKind::Missing) return std::nullopt;
  if (md.kind == platform::EntryKind::Link) throw platform::links_not_supported();
  return md;
}

namespace {

// The partials folder reached under another spelling (a short alias, another case).
void refuse_reserved(const std::filesystem::path& existing) {
  // Only the last component is compared, so the walks call this at each existing level. A name
  // that is not Unicode cannot be the ASCII partials name and passes.
  auto last = path_to_utf8(platform::final_path(existing).filename());
  if (last && last->size() == PARTIALS_DIR_NAME.size() && is_partials_name(*last)) {
    throw Error("Reserved destination path");
  }
}

}  // namespace

std::optional<platform::Folder> open_destination_folder(const platform::Folder& root,
                                                        const std::filesystem::path& relative) {
  std::optional<platform::Folder> held;
  // For "a/b/c.txt" this opens a, then b, and returns b; for "c.txt" the parent is empty and the
  // result is none.
  for (const auto& component : relative.parent_path()) {
    const platform::Folder& current = held ? *held : root;
    auto md = entry_no_links(current, component);
    if (md) {
      if (md->kind != platform::EntryKind::Folder) throw Error("A file blocks the destination folder");
      refuse_reserved(current.path() / component);
    }
    // current may refer to the folder inside held, so the child is opened into a separate value
    // before held is replaced.
    platform::Folder next = current.open_folder(component, !md);
    held = std::move(next);
  }
  return held;
}

std::filesystem::path resolve_destination(const std::filesystem::path& root,
                                          const std::filesystem::path& relative, bool create) {
  std::filesystem::path current = root;
  for (auto it = relative.begin(); it != relative.end();) {
    current /= *it;
    // The iterator moves on here, so more tells whether the component just joined must be a
    // folder.
    bool more = ++it != relative.end();
    auto md = metadata_no_links(current);
    if (!md) {
      if (create && more && !platform::create_directory(current)) {
        // Someone else made it first: fine only if it is a real folder.
        auto again = metadata_no_links(current);
        if (!again || again->kind != platform::EntryKind::Folder) throw os_error_from_errno(EEXIST);
      }
      // A missing component has no other spelling to resolve. Without create the walk still goes
      // on, so "a/b.txt" under a missing a gives the full path and makes nothing.
      continue;
    }
    if (more && md->kind != platform::EntryKind::Folder) {
      throw Error("A file blocks the destination folder");
    }
    refuse_reserved(current);
  }
  return current;
}

}  // namespace brisvan::transfer

#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folder.hpp"
#include "platform/metadata.hpp"
#include "transfer/limits.hpp"

namespace brisvan::transfer {

inline constexpr std::string_view PARTIALS_DIR_NAME = ".brisvan-partials";

// The "/"-separated relative path text as a native relative path of plain name
// components, or Error "Invalid file path: <text>" / "File path is too long".
// The rules are those of Windows names on every platform, so that whatever a
// sender offers can be created by any receiver.
std::filesystem::path check_relative_path(std::string_view text);

// True when the 17 bytes of component spell the partials folder's name, ASCII
// letters compared without case. The caller checks the length.
bool is_partials_name(std::string_view component);

// Metadata of path itself: none when it is missing, Error "Links are not
// supported" for a link, OsError for other failures.
std::optional<platform::Metadata> metadata_no_links(const std::filesystem::path& path);

// metadata_no_links of the entry `name` in a held folder.
std::optional<platform::Metadata> entry_no_links(const platform::Folder& folder, const std::filesystem::path& name);

// The folder that is to hold relative (a value of check_relative_path) under
// root, none for root itself, with resolve_destination's checks and every
// missing folder made, walked down from root by handle so that no link on the
// way is followed.
std::optional<platform::Folder> open_destination_folder(const platform::Folder& root,
                                                        const std::filesystem::path& relative);

// root joined with relative (a value of check_relative_path), refusing links,
// files that stand where a folder must be and the partials folder reached under
// another spelling. With create, every missing folder on the way is made (never
// the last component).
std::filesystem::path resolve_destination(const std::filesystem::path& root,
                                          const std::filesystem::path& relative, bool create);

// Conversions between paths and UTF-8 text. path_to_utf8 gives none when the
// path is not valid Unicode.
std::filesystem::path path_from_utf8(std::string_view text);
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

}  // namespace brisvan::transfer

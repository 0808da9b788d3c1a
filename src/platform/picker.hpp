#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace brisvan::platform {

// The system's modal file-open dialog with the given title, no owner window and
// no starting folder. None when the user cancels. A picker that cannot be shown,
// or a choice without a file-system path, is an error ("Could not show the folder
// picker", "Could not show the file picker" over the cause), so that callers can
// tell it from a cancel. On POSIX zenity --file-selection, where a non-zero exit or
// no output is a cancel.
std::optional<std::filesystem::path> pick_folder(std::string_view title);
// Several files may be chosen; they come in the picker's order.
std::optional<std::vector<std::filesystem::path>> pick_files(std::string_view title);

}  // namespace brisvan::platform

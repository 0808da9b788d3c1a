#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>

namespace brisvan::agent {

inline constexpr std::size_t PAIR_CODE_HEX_LEN = 16;
inline constexpr std::size_t PICK_TOKEN_HEX_LEN = 32;
inline constexpr std::string_view DEFAULT_DEVICE_NAME = "Windows PC";

inline constexpr std::string_view PAIR_FOLDER_TITLE = "Choose where Brisvan saves incoming files";
inline constexpr std::string_view PICK_TITLE = "Choose what to send with Brisvan";
inline constexpr std::string_view PAIRED_MESSAGE =
    "Paired. Select this PC under \u2018Send files from\u2019 in Brisvan settings.";

// COMPUTERNAME when it is set and valid Unicode (empty too), else "Windows PC".
std::string default_device_name();

// The whole text of site.txt in state_dir as it is, or DEFAULT_SITE when it cannot
// be read as UTF-8 text.
std::string site_or_default(const std::filesystem::path& state_dir);

// One brisvan://pair/<16 hex> or brisvan://pick/<32 hex> action against the state
// folder. "Invalid Brisvan action" for any other form, "Invalid Brisvan code" for a
// token that is not all hexadecimal digits. A cancelled picker is a success that
// does nothing; a picker that cannot be shown is an error.
boost::asio::awaitable<void> run_url_action(std::string url, std::filesystem::path state_dir);

}  // namespace brisvan::agent

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Unicode helpers of the transfer library, all backed by ICU.
namespace brisvan::transfer {

// Length in UTF-16 code units, or none when text is not valid UTF-8.
std::optional<std::size_t> utf16_units(std::string_view text);
// Full default lower-casing (root locale): one character may become several,
// and a final capital sigma becomes the final small sigma. Text must be valid UTF-8.
std::string to_lower_full(std::string_view text);
// Text without its trailing White_Space characters. Text must be valid UTF-8.
std::string_view trim_trailing_white_space(std::string_view text);
// The longest prefix of text whose UTF-16 length is at most budget units,
// cut only between whole characters. Text must be valid UTF-8.
std::string_view utf16_prefix(std::string_view text, std::size_t budget);

}  // namespace brisvan::transfer

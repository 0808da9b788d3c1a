#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brisvan {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short.
bool is_valid_utf8(std::string_view text);

// The number of UTF-16 code units the text needs; characters beyond U+FFFF count
// two. The text must already be valid UTF-8.
std::size_t utf16_length(std::string_view valid_utf8);

// The text with each byte that does not start a well-formed sequence replaced by
// U+FFFD, so that it can go where only UTF-8 may (desktop entries, scripts).
std::string replace_invalid_utf8(std::string_view bytes);

// UTF-16 code units of the text, characters beyond U+FFFF as surrogate pairs;
// ill-formed sequences become U+FFFD as in replace_invalid_utf8.
std::u16string utf8_to_utf16(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace brisvan

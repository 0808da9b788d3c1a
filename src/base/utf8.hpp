#pragma once

#include <cstddef>
#include <string_view>

namespace brisvan {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short.
bool is_valid_utf8(std::string_view text);

// The number of UTF-16 code units the text needs; characters beyond U+FFFF count
// two. The text must already be valid UTF-8.
std::size_t utf16_length(std::string_view valid_utf8);

}  // namespace brisvan

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "transfer/entry.hpp"
#include "transfer/limits.hpp"

namespace brisvan::transfer {

// Checks an offered or prepared entry list and returns its total size.
std::uint64_t validate_entries(const std::vector<Entry>& entries);

// Exactly 64 characters of 0-9 and a-f.
bool is_lower_hex_digest(std::string_view text);

}  // namespace brisvan::transfer

#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brisvan::transfer {

// One file of a transfer.
struct Entry {
  std::string path;  // relative, "/"-separated
  std::uint64_t size = 0;
  std::string hash;  // chunked hash, 64 lower-case hex digits
  std::optional<std::int64_t> modified_ms;

  bool operator==(const Entry&) const = default;
};

}  // namespace brisvan::transfer

#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "transfer/entry.hpp"

namespace brisvan::transfer {

// A prepared send: the transfer identity, the sorted entries, the file read for
// each entry, and the sum of their sizes.
struct Prepared {
  std::string id;
  std::vector<Entry> entries;
  std::vector<std::filesystem::path> sources;
  std::uint64_t total = 0;

  bool operator==(const Prepared&) const = default;
};

}  // namespace brisvan::transfer

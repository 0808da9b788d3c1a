/*
 * Holds one control frame as a variant of plain structs, so a frame is one kind at a time and two
 * frames are equal only when kind and fields agree. A default-built frame is a Files with an empty
 * id and no entries.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "transfer/entry.hpp"

namespace brisvan::transfer {

// One control frame between peers.
struct Frame {
  struct Files {
    std::string id;
    std::vector<Entry> entries;
    bool operator==(const Files&) const = default;
  };
  struct Plan {
    // No value and 0 are different answers, and comparison keeps them apart.
    std::vector<std::optional<std::uint64_t>> offsets;
    bool operator==(const Plan&) const = default;
  };
  struct Ack {
    bool operator==(const Ack&) const = default;
  };
  struct Complete {
    bool operator==(const Complete&) const = default;
  };
  struct Refused {
    std::string reason;
    bool operator==(const Refused&) const = default;
  };
  struct Text {
    std::string body;
    bool operator==(const Text&) const = default;
  };

  std::variant<Files, Plan, Ack, Complete, Refused, Text> value;

  bool operator==(const Frame&) const = default;
};

}  // namespace brisvan::transfer

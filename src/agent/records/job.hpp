#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "base/uuid.hpp"
#include "transfer/prepared.hpp"

namespace brisvan::records {

// A queued send: the contents of one outbox/<id>.json.
struct Job {
  Uuid id;
  Uuid to;
  std::vector<std::filesystem::path> paths;
  std::optional<transfer::Prepared> prepared;

  bool operator==(const Job&) const = default;
};

}  // namespace brisvan::records

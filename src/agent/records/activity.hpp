#pragma once

#include <cstdint>
#include <optional>

#include "agent/records/route.hpp"
#include "base/uuid.hpp"

namespace brisvan::records {

// Where a transfer stands; declared order is the variant index.
enum class ActivityState {
  Preparing = 0,
  Connecting = 1,
  Sending = 2,
  Receiving = 3,
  Waiting = 4,
  Complete = 5,
  Failed = 6,
};

// One progress report of one transfer.
struct Activity {
  Uuid id;
  Uuid peer;
  ActivityState state = ActivityState::Preparing;
  std::optional<Route> route;
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  bool operator==(const Activity&) const = default;
};

}  // namespace brisvan::records

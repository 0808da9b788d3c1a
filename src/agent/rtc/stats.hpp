#pragma once

#include <cstdint>
#include <optional>

#include "agent/rtc/route.hpp"
#include "api/stats/rtc_stats_report.h"

namespace brisvan::rtc {

// The selected pair of the first transport whose pair and both candidates the
// report holds.
std::optional<CandidatePair> pair_from_report(const webrtc::RTCStatsReport& report);

struct SendProgress {
  std::uint64_t bytes_sent = 0;     // over every transport
  double round_trip_seconds = 0;    // of a selected pair, 0 when none is known
};

SendProgress send_progress(const webrtc::RTCStatsReport& report);

}  // namespace brisvan::rtc

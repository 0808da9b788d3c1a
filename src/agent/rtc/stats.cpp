/*
 * Reads a statistics report by following ids: a transport names its selected pair, and the pair
 * names its local and remote candidates. One reader turns that chain into the candidate pair used
 * to choose a route, the other adds up how much has been sent. An id that is absent, or leads to
 * nothing or to an entry of another type, counts as not known and is no error.
 */
#include "agent/rtc/stats.hpp"

#include <cstring>
#include <string>

#include "api/stats/rtcstats_objects.h"

namespace brisvan::rtc {
namespace {

std::optional<CandidateInfo> candidate_from_stats(const webrtc::RTCStatsReport& report, const std::string& id) {
  const webrtc::RTCStats* stats = report.Get(id);
  if (!stats) return std::nullopt;
  // Only the concrete local/remote types may be cast to; the base type check aborts.
  const webrtc::RTCIceCandidateStats* candidate = nullptr;
  if (std::strcmp(stats->type(), webrtc::RTCLocalIceCandidateStats::kType) == 0) {
    candidate = &stats->cast_to<webrtc::RTCLocalIceCandidateStats>();
  } else if (std::strcmp(stats->type(), webrtc::RTCRemoteIceCandidateStats::kType) == 0) {
    candidate = &stats->cast_to<webrtc::RTCRemoteIceCandidateStats>();
  } else {
    return std::nullopt;
  }
  CandidateInfo info;
  std::string type = candidate->candidate_type.is_defined() ? *candidate->candidate_type : "";
  if (type == webrtc::RTCIceCandidateType::kRelay) {
    info.type = CandidateType::Relay;
  } else if (type == webrtc::RTCIceCandidateType::kSrflx) {
    info.type = CandidateType::ServerReflexive;
  } else if (type == webrtc::RTCIceCandidateType::kPrflx) {
    info.type = CandidateType::PeerReflexive;
  } else {
    // A missing or unfamiliar type ends here too, so Host is the fallback.
    info.type = CandidateType::Host;
  }
  // `address` is preferred and `ip` is the second choice; with neither defined the address stays
  // empty.
  if (candidate->address.is_defined()) {
    info.address = *candidate->address;
  } else if (candidate->ip.is_defined()) {
    info.address = *candidate->ip;
  }
  return info;
}

const webrtc::RTCIceCandidatePairStats* selected_pair(const webrtc::RTCStatsReport& report,
                                                      const webrtc::RTCTransportStats& transport) {
  if (!transport.selected_candidate_pair_id.is_defined()) return nullptr;
  const webrtc::RTCStats* stats = report.Get(*transport.selected_candidate_pair_id);
  // The id could name an entry of another type, so the type is compared before the cast, which
  // checks it and aborts on a mismatch.
  if (!stats || std::strcmp(stats->type(), webrtc::RTCIceCandidatePairStats::kType) != 0) return nullptr;
  return &stats->cast_to<webrtc::RTCIceCandidatePairStats>();
}

}  // namespace

std::optional<CandidatePair> pair_from_report(const webrtc::RTCStatsReport& report) {
  for (const auto* transport : report.GetStatsOfType<webrtc::RTCTransportStats>()) {
    const auto* pair = selected_pair(report, *transport);
    // An incomplete transport is passed over, so a later one can still supply the pair.
    if (!pair || !pair->local_candidate_id.is_defined() || !pair->remote_candidate_id.is_defined()) continue;
    auto local = candidate_from_stats(report, *pair->local_candidate_id);
    auto remote = candidate_from_stats(report, *pair->remote_candidate_id);
    if (local && remote) return CandidatePair{std::move(*local), std::move(*remote)};
  }
  return std::nullopt;
}

SendProgress send_progress(const webrtc::RTCStatsReport& report) {
  SendProgress out;
  for (const auto* transport : report.GetStatsOfType<webrtc::RTCTransportStats>()) {
    // Two transports with 1000 and 500 bytes give 1500; an undefined counter adds nothing.
    if (transport->bytes_sent.is_defined()) out.bytes_sent += *transport->bytes_sent;
    const auto* pair = selected_pair(report, *transport);
    // Not a sum: with several transports the last defined round trip stays.
    if (pair && pair->current_round_trip_time.is_defined()) out.round_trip_seconds = *pair->current_round_trip_time;
  }
  return out;
}

}  // namespace brisvan::rtc

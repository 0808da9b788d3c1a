#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/records/route.hpp"

namespace brisvan::rtc {

enum class CandidateType { Host, ServerReflexive, PeerReflexive, Relay };

struct CandidateInfo {
  CandidateType type = CandidateType::Host;
  std::string address;  // an IP address or an mDNS name
};

struct CandidatePair {
  CandidateInfo local;
  CandidateInfo remote;
};

// Private, loopback and link-local addresses, and mDNS names.
bool is_local_network_address(std::string_view address);

// The route of a selected pair; no pair means `direct`.
records::Route route_of_pair(const std::optional<CandidatePair>& pair);

}  // namespace brisvan::rtc

#pragma once

#include <string>
#include <variant>
#include <vector>

#include "agent/records/socket_address.hpp"

namespace brisvan::records {

// The offer of a direct LAN link.
struct LocalOffer {
  std::vector<SocketAddress> addresses;
  std::string certificate;  // base64 DER
  std::string token;

  bool operator==(const LocalOffer&) const = default;
};

// Signalling payload between two devices.
struct Signal {
  struct Offer {
    std::string sdp;
    bool relay;  // no initializer: it would keep the variant from being default-constructible
    bool operator==(const Offer&) const = default;
  };
  struct Answer {
    std::string sdp;
    bool operator==(const Answer&) const = default;
  };
  struct Local {
    LocalOffer offer;
    bool operator==(const Local&) const = default;
  };
  struct Reject {
    bool operator==(const Reject&) const = default;
  };

  std::variant<Offer, Answer, Local, Reject> value;

  bool operator==(const Signal&) const = default;
};

}  // namespace brisvan::records

/*
 * Holds one message from the service as a variant of five structs, so the alternative in place
 * tells the kind and carries just the data of that kind.
 */
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "agent/records/activity.hpp"
#include "agent/records/device.hpp"
#include "agent/records/ice_server.hpp"
#include "agent/records/signal.hpp"
#include "base/uuid.hpp"

namespace brisvan::records {

// A message from the service.
struct ServerEvent {
  struct Ready {
    std::vector<IceServer> ice_servers;
    bool operator==(const Ready&) const = default;
  };
  struct Devices {
    std::vector<Device> devices;
    bool operator==(const Devices&) const = default;
  };
  struct Signal {
    Uuid from;
    Uuid session;
    // The qualifier is needed, as plain Signal means the enclosing struct here.
    records::Signal signal;
    bool operator==(const Signal&) const = default;
  };
  struct Activity {
    Uuid device;
    records::Activity activity;
    bool operator==(const Activity&) const = default;
  };
  struct Unavailable {
    Uuid session;
    bool operator==(const Unavailable&) const = default;
  };

  // Ready comes first, so a default-constructed event is a Ready with no servers.
  std::variant<Ready, Devices, Signal, Activity, Unavailable> value;

  bool operator==(const ServerEvent&) const = default;
};

}  // namespace brisvan::records

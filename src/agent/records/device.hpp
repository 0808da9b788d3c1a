#pragma once

#include <string>

#include "base/uuid.hpp"

namespace brisvan::records {

// Kind of a paired device; declared order is the variant index.
enum class DeviceKind { Windows = 0, Phone = 1, Browser = 2 };

// One entry of the user's device list.
struct Device {
  Uuid id;
  std::string name;
  DeviceKind kind = DeviceKind::Windows;
  bool online = false;

  bool operator==(const Device&) const = default;
};

}  // namespace brisvan::records

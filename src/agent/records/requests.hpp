#pragma once

#include <string>

#include "agent/records/device.hpp"
#include "base/uuid.hpp"

namespace brisvan::records {

// Body of the pick redemption.
struct RedeemRequest {
  std::string code;
};

// Which picker a pick action opens.
enum class PickerKind { Files = 0, Folder = 1 };

// Reply of the pick redemption.
struct PickTarget {
  Uuid to;
  PickerKind picker = PickerKind::Files;

  bool operator==(const PickTarget&) const = default;
};

// Body of the pairing request.
struct EnrollRequest {
  std::string code;
  std::string name;
  DeviceKind kind = DeviceKind::Windows;
};

}  // namespace brisvan::records

#pragma once

#include <string>
#include <vector>

namespace brisvan::records {

// One ICE server as the service lists it.
struct IceServer {
  std::vector<std::string> urls;
  std::string username;    // empty when absent
  std::string credential;  // empty when absent

  bool operator==(const IceServer&) const = default;
};

}  // namespace brisvan::records

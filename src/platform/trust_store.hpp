#pragma once

#include <optional>
#include <vector>

#include "base/bytes.hpp"

namespace brisvan::platform {

// The DER certificates of the system's trusted roots (Windows: the ROOT store of
// the current user, which includes the machine's). None where the TLS library's
// own default locations are the system's store, as on Debian.
std::optional<std::vector<Bytes>> system_root_certificates();

}  // namespace brisvan::platform

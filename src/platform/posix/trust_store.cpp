/*
 * Supplies no certificate list: the answer is nullopt on each call.
 */
#include "platform/trust_store.hpp"

namespace brisvan::platform {

std::optional<std::vector<Bytes>> system_root_certificates() { return std::nullopt; }

}  // namespace brisvan::platform

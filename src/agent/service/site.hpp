#pragma once

#include <string>
#include <string_view>

namespace brisvan::service {

// The one rule for service addresses: scheme, host and a port other than the
// scheme's default, nothing else, without a trailing "/". https, or http for
// localhost, 127.0.0.1 and [::1]. Fails with "Invalid Brisvan address", "Use the
// HTTPS Brisvan address" or the URL parser's own error.
std::string normalize_site(std::string_view address);

}  // namespace brisvan::service

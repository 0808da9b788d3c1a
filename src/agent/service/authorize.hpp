#pragma once

#include "agent/records/config.hpp"
#include "agent/service/http_client.hpp"

namespace brisvan::service {

// Adds "Authorization: Bearer <id>.<token>" from the configuration's credentials.
// A request that already failed comes back as it was; a value that no header may
// carry (a byte below 32 other than TAB, or 127) fails the request with
// "builder error" over "failed to parse header value", before any connection.
HttpRequest authorize_request(HttpRequest request, const records::Config& config);

}  // namespace brisvan::service

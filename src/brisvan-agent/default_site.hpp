#pragma once

#include <string_view>

namespace brisvan::agent {

// The service's address built into the program (the BRISVAN_DEFAULT_SITE build
// option): what install writes to site.txt and pairing uses without one.
extern const std::string_view DEFAULT_SITE;

}  // namespace brisvan::agent

/*
 * Gives DEFAULT_SITE its single definition, with the value fixed when the program is compiled.
 */
#include "brisvan-agent/default_site.hpp"

namespace brisvan::agent {

const std::string_view DEFAULT_SITE = BRISVAN_DEFAULT_SITE;

}  // namespace brisvan::agent

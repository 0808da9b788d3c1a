/*
 * Routes the reading and writing of prepared sends through the JSON codec, so that the member list
 * in the header alone sets the format.
 */
#include "transfer/prepared_json.hpp"

namespace brisvan::transfer {

std::optional<Prepared> parse_optional_prepared(json::Reader& r) {
  return json::Codec<std::optional<Prepared>>::read(r);
}

Prepared parse_prepared(json::Reader& r) { return json::Codec<Prepared>::read(r); }

void write_prepared(json::Writer& w, const Prepared& p) { json::Codec<Prepared>::write(w, p); }

std::string prepared_to_json(const Prepared& p) { return json::to_json(p); }

}  // namespace brisvan::transfer

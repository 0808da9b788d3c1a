#pragma once

#include <optional>
#include <string>

#include "json/record.hpp"
#include "transfer/entry_json.hpp"
#include "transfer/prepared.hpp"

namespace brisvan::transfer {

inline constexpr json::Member PREPARED_MEMBERS[] = {
    json::member<&Prepared::id>("id"),
    json::member<&Prepared::entries>("entries"),
    json::member<&Prepared::sources>("sources"),
    json::member<&Prepared::total>("total"),
};
inline constexpr json::RecordDesc PREPARED_RECORD{"struct Prepared", PREPARED_MEMBERS};

inline std::string_view expect_prepared() { return PREPARED_RECORD.expecting; }

// null gives none; otherwise one Prepared (object or array form).
std::optional<Prepared> parse_optional_prepared(json::Reader& reader);
Prepared parse_prepared(json::Reader& reader);
// Throws JsonError "path contains invalid UTF-8 characters" for a source path
// that is not valid Unicode.
void write_prepared(json::Writer& writer, const Prepared& prepared);
std::string prepared_to_json(const Prepared& prepared);

json::RecordCodec<Prepared, PREPARED_RECORD> json_codec(Prepared*);

}  // namespace brisvan::transfer

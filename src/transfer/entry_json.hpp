#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "transfer/entry.hpp"

namespace brisvan::transfer {

inline constexpr json::Member ENTRY_MEMBERS[] = {
    json::member<&Entry::path>("path"),
    json::member<&Entry::size>("size"),
    json::member<&Entry::hash>("hash"),
    json::member<&Entry::modified_ms>("modified_ms"),
};
inline constexpr json::RecordDesc ENTRY_RECORD{"struct Entry", ENTRY_MEMBERS};

inline std::string_view entry_expecting() { return ENTRY_RECORD.expecting; }
// "invalid length <n>, expected struct Entry with 4 elements"
std::string entry_length_error(std::size_t n);

// {"path":...,"size":...,"hash":...,"modified_ms":...}
void write_entry(json::Writer& writer, const Entry& entry);
void write_entries(json::Writer& writer, const std::vector<Entry>& entries);
std::string entry_to_json(const Entry& entry);
// The list as the transfer identity hashes it.
std::string entries_to_json(const std::vector<Entry>& entries);

// One entry straight from a reader (object or array form).
Entry parse_entry(json::Reader& reader);
// A JSON array of entries straight from a reader (a job file, manifest.json).
std::vector<Entry> parse_entry_list(json::Reader& reader);
// One entry from a buffered value (inside a frame).
Entry entry_from_content(const json::Value& value);
// The buffered value of `entries`: an array of entries.
std::vector<Entry> entries_from_content(const json::Value& value);

json::RecordCodec<Entry, ENTRY_RECORD> json_codec(Entry*);

}  // namespace brisvan::transfer

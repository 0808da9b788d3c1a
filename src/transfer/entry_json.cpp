/*
 * Binds the record codec of Entry to plain functions, so that callers handle entries without
 * naming the codec templates. Reading takes two routes, straight from a reader or from a value
 * that is already buffered; both rest on the member table in ENTRY_RECORD, as do the writers.
 */
#include "transfer/entry_json.hpp"

namespace brisvan::transfer {

std::string entry_length_error(std::size_t n) { return json::invalid_length(n, json::length_expecting(ENTRY_RECORD)); }

void write_entry(json::Writer& w, const Entry& e) { json::Codec<Entry>::write(w, e); }

void write_entries(json::Writer& w, const std::vector<Entry>& entries) {
  json::Codec<std::vector<Entry>>::write(w, entries);
}

std::string entry_to_json(const Entry& e) { return json::to_json(e); }

std::string entries_to_json(const std::vector<Entry>& entries) { return json::to_json(entries); }

Entry parse_entry(json::Reader& r) { return json::Codec<Entry>::read(r); }

std::vector<Entry> parse_entry_list(json::Reader& r) { return json::Codec<std::vector<Entry>>::read(r); }

Entry entry_from_content(const json::Value& v) { return json::Codec<Entry>::from_value(v); }

std::vector<Entry> entries_from_content(const json::Value& v) {
  return json::Codec<std::vector<Entry>>::from_value(v);
}

}  // namespace brisvan::transfer

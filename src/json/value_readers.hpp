#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace brisvan::json {

// Reader steps. `first` is set by the caller after the opening bracket and
// cleared by the step.
//
// Between the elements of an array: true with the reader at the next element,
// false at "]" (left for end_array).
bool array_has_next(Reader& reader, bool& first);
// Between the members of an object: true with the reader at the opening quote of
// the next name, false at "}" (left for end_object).
bool object_has_next_key(Reader& reader, bool& first);
// At the opening quote (after a true object_has_next_key): the decoded name.
std::string_view parse_key(Reader& reader);
void parse_object_colon(Reader& reader);
// Consume "[" or "{" (skipping whitespace first), spending one unit of depth.
// Callers check the kind with peek() beforehand; these only consume.
void begin_array(Reader& reader);
void begin_object(Reader& reader);
// Consume "]" or "}" and give the unit of depth back.
void end_array(Reader& reader);
void end_object(Reader& reader);
// After the one value of an input: only whitespace may follow.
void expect_end(Reader& reader);

// Fails with "invalid type: <found>, expected <expected>" for the value at the
// reader (after whitespace), consuming it when it is a scalar; the position is
// that after the scalar (before "[" or "{").
[[noreturn]] void fail_invalid_type(Reader& reader, std::string_view expected);

// Value readers: the reader stands before a value (whitespace may come first);
// exactly that value is consumed.
std::string parse_string(Reader& reader);
// The same, with another expected text and the result as a view into the reader
// (valid until its next operation).
std::string_view parse_string_view(Reader& reader, std::string_view expected);
std::filesystem::path parse_path(Reader& reader);
std::vector<std::filesystem::path> parse_path_list(Reader& reader);
std::vector<std::string> parse_string_list(Reader& reader);
Uuid parse_uuid(Reader& reader);
std::uint64_t parse_u64(Reader& reader);
std::int64_t parse_i64(Reader& reader);
std::optional<std::int64_t> parse_optional_i64(Reader& reader);
bool parse_bool(Reader& reader);
// At "n" after whitespace: consumes null and returns true; else consumes nothing.
bool parse_null(Reader& reader);

// The same kinds from a buffered value; errors have no position.
std::string string_from_content(const Value& value);
std::filesystem::path path_from_content(const Value& value);
Uuid uuid_from_content(const Value& value);
std::uint64_t u64_from_content(const Value& value);
std::int64_t i64_from_content(const Value& value);
bool bool_from_content(const Value& value);

// Text of a path the way the writer shows it; throws JsonError
// "path contains invalid UTF-8 characters" for one that is not valid Unicode.
std::string path_to_utf8(const std::filesystem::path& path);
// A path from UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace brisvan::json

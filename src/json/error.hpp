#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace brisvan::json {

// Where a reader stood: line from 1, column in bytes from the start of the line.
struct Position {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  bool operator==(const Position&) const = default;
};

// An error of the JSON reader or writer. The message already holds
// " at line L column C" when the error has a position.
class JsonError : public Error {
 public:
  explicit JsonError(std::string message);
  JsonError(std::string_view text, Position at);

  // The text without the position suffix.
  const std::string& text() const noexcept { return text_; }
  const std::optional<Position>& position() const noexcept { return position_; }

 private:
  std::string text_;
  std::optional<Position> position_;
};

// Syntax error texts.
namespace syntax {
inline constexpr std::string_view EOF_LIST = "EOF while parsing a list";
inline constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
inline constexpr std::string_view EOF_STRING = "EOF while parsing a string";
inline constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
inline constexpr std::string_view EXPECTED_COLON = "expected `:`";
inline constexpr std::string_view EXPECTED_LIST_COMMA_OR_END = "expected `,` or `]`";
inline constexpr std::string_view EXPECTED_OBJECT_COMMA_OR_END = "expected `,` or `}`";
inline constexpr std::string_view EXPECTED_IDENT = "expected ident";
inline constexpr std::string_view EXPECTED_VALUE = "expected value";
inline constexpr std::string_view INVALID_ESCAPE = "invalid escape";
inline constexpr std::string_view INVALID_NUMBER = "invalid number";
inline constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
inline constexpr std::string_view INVALID_UNICODE = "invalid unicode code point";
inline constexpr std::string_view CONTROL_CHARACTER =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view KEY_MUST_BE_STRING = "key must be a string";
inline constexpr std::string_view LONE_LEADING_SURROGATE = "lone leading surrogate in hex escape";
inline constexpr std::string_view TRAILING_COMMA = "trailing comma";
inline constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";
inline constexpr std::string_view UNEXPECTED_END_OF_HEX_ESCAPE = "unexpected end of hex escape";
inline constexpr std::string_view RECURSION_LIMIT = "recursion limit exceeded";
// Not produced by any reader here: records have no numeric map keys.
inline constexpr std::string_view EXPECTED_DOUBLE_QUOTE = "expected `\"`";
}  // namespace syntax

inline constexpr std::string_view PATH_NOT_UTF8 = "path contains invalid UTF-8 characters";

// Expected-input texts of values.
namespace expecting {
inline constexpr std::string_view STRING = "a string";
inline constexpr std::string_view PATH = "path string";
inline constexpr std::string_view SEQUENCE = "a sequence";
inline constexpr std::string_view UUID = "a formatted UUID string";
inline constexpr std::string_view U64 = "u64";
inline constexpr std::string_view I64 = "i64";
inline constexpr std::string_view BOOLEAN = "a boolean";
inline constexpr std::string_view UNIT = "unit";
inline constexpr std::string_view STRING_OR_MAP = "string or map";
inline constexpr std::string_view MAP_WITH_SINGLE_KEY = "map with a single key";
inline constexpr std::string_view FIELD_IDENTIFIER = "field identifier";
inline constexpr std::string_view VARIANT_IDENTIFIER = "variant identifier";
}  // namespace expecting

inline std::string_view expect_field_identifier() { return expecting::FIELD_IDENTIFIER; }
inline std::string_view expect_variant_identifier() { return expecting::VARIANT_IDENTIFIER; }

// Descriptions of a value met ("<found>").
std::string found_null();
std::string found_bool(bool value);
std::string found_integer(std::uint64_t value);
std::string found_integer(std::int64_t value);
std::string found_float(double value);
std::string found_string(std::string_view value);
inline std::string found_sequence() { return "sequence"; }
inline std::string found_map() { return "map"; }

// A float as "floating point `<x>`" shows it: shortest round trip, ".0" when integral.
std::string format_float(double value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no fields" style texts are not needed.
std::string name_list(std::span<const std::string_view> names);

// Record error texts.
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::string invalid_length(std::size_t n, std::string_view expected);
// "<n> elements in sequence" / "1 element in sequence".
std::string elements_in_sequence(std::size_t n);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string uuid_parsing_failed(std::string_view reason);
std::string variant_index_expected(std::size_t count);

// Shows text that may not be UTF-8, with each bad sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace brisvan::json

// Readers of single values: straight from a reader and from a buffered value.
#include "json/value_readers.hpp"

#include <limits>

#include "base/utf8.hpp"
#include "json/codec.hpp"

namespace brisvan::json {

// The found text is built from the value itself: for -5 where a string was expected, the default
// case parses the number and describes it.
void fail_invalid_type(Reader& r, std::string_view expected) {
  int c = r.skip_whitespace();
  std::string found;
  switch (c) {
    case 'n':
      r.advance();
      r.parse_ident("ull");
      found = found_null();
      break;
    case 't':
      r.advance();
      r.parse_ident("rue");
      found = found_bool(true);
      break;
    case 'f':
      r.advance();
      r.parse_ident("alse");
      found = found_bool(false);
      break;
    case '"':
      r.advance();
      // The quote must be passed first, because parse_string_body starts at the first character
      // inside the string.
      found = found_string(r.parse_string_body());
      break;
    // An array or object is named from its bracket alone, so its contents are never walked just to
    // report the mismatch.
    case '[':
      found = found_sequence();
      break;
    case '{':
      found = found_map();
      break;
    // End of input (-1) also lands here and gets EXPECTED_VALUE, so callers that want EOF_VALUE
    // test for -1 before calling.
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        found = r.parse_number().describe();
        break;
      }
      r.fail_at_peek(syntax::EXPECTED_VALUE);
  }
  r.fail(invalid_type(found, expected));
}

std::string_view parse_string_view(Reader& r, std::string_view expected) {
  int c = r.skip_whitespace();
  if (c == -1) r.fail_at_peek(syntax::EOF_VALUE);
  if (c != '"') fail_invalid_type(r, expected);
  r.advance();
  return r.parse_string_body();
}

std::string parse_string(Reader& r) { return std::string(parse_string_view(r, expecting::STRING)); }

// The view is turned into a path before the reader is used again, which is as long as it stays
// valid.
std::filesystem::path parse_path(Reader& r) { return path_from_utf8(parse_string_view(r, expecting::PATH)); }

std::vector<std::filesystem::path> parse_path_list(Reader& r) {
  return Codec<std::vector<std::filesystem::path>>::read(r);
}

std::vector<std::string> parse_string_list(Reader& r) { return Codec<std::vector<std::string>>::read(r); }

Uuid parse_uuid(Reader& r) {
  std::string_view text = parse_string_view(r, expecting::UUID);
  try {
    // The qualifier is needed: inside this namespace the plain name finds the overload taking a
    // Reader, which hides the outer one that takes text.
    return brisvan::parse_uuid(text);
  } catch (const UuidParseError& e) {
    // The UUID parser knows nothing of the input, so its message is raised again through the
    // reader; the string has been consumed by then.
    r.fail(uuid_parsing_failed(e.message()));
  }
}

namespace {

// Only the first character decides whether this is a number, so a quoted "5" is a type mismatch
// and is not converted.
Number read_number(Reader& r, std::string_view expected) {
  int c = r.skip_whitespace();
  if (c == -1) r.fail_at_peek(syntax::EOF_VALUE);
  if (c != '-' && !(c >= '0' && c <= '9')) fail_invalid_type(r, expected);
  return r.parse_number();
}

// Kept unsigned so that it compares with unsigned values without a sign conversion.
constexpr auto I64_MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

std::uint64_t parse_u64(Reader& r) {
  Number n = read_number(r, expecting::U64);
  if (n.kind == Number::Kind::U64) return n.u;
  // A negative integer such as -5 has the right type but is out of range, hence invalid_value; 1.5
  // falls through to invalid_type.
  if (n.kind == Number::Kind::I64) r.fail(invalid_value(n.describe(), expecting::U64));
  r.fail(invalid_type(n.describe(), expecting::U64));
}

std::int64_t parse_i64(Reader& r) {
  Number n = read_number(r, expecting::I64);
  if (n.kind == Number::Kind::I64) return n.i;
  if (n.kind == Number::Kind::U64) {
    // Small non-negative integers arrive as U64 and are converted here: 7 passes, while
    // 9223372036854775808, one above the limit, is an invalid value.
    if (n.u <= I64_MAX) return static_cast<std::int64_t>(n.u);
    r.fail(invalid_value(n.describe(), expecting::I64));
  }
  r.fail(invalid_type(n.describe(), expecting::I64));
}

std::optional<std::int64_t> parse_optional_i64(Reader& r) {
  // Without an "n", parse_null leaves the value unread, so parse_i64 can still take it.
  if (parse_null(r)) return std::nullopt;
  return parse_i64(r);
}

bool parse_bool(Reader& r) {
  int c = r.skip_whitespace();
  if (c == -1) r.fail_at_peek(syntax::EOF_VALUE);
  if (c == 't') {
    r.advance();
    r.parse_ident("rue");
    return true;
  }
  if (c == 'f') {
    r.advance();
    r.parse_ident("alse");
    return false;
  }
  // This call does not return, which is why no value follows it.
  fail_invalid_type(r, expecting::BOOLEAN);
}

bool parse_null(Reader& r) {
  // End of input gives false too, leaving the value reader called next to report it.
  if (r.skip_whitespace() != 'n') return false;
  r.advance();
  r.parse_ident("ull");
  return true;
}

// Checks the kind before entering the array. Pair it with end_sequence once sequence_has_next has
// returned false, since that step leaves the "]" unread.
void begin_sequence(Reader& r) {
  int c = r.skip_whitespace();
  if (c == -1) r.fail_at_peek(syntax::EOF_VALUE);
  if (c != '[') fail_invalid_type(r, expecting::SEQUENCE);
  r.enter();
}

bool sequence_has_next(Reader& r, bool& first) { return array_has_next(r, first); }
void end_sequence(Reader& r) { end_array(r); }

// Returns a reference into v, so v must outlive its use; the string reader below returns a copy
// instead.
const Value::Array& sequence_from_content(const Value& v) {
  if (v.type() != Value::Type::Array) throw JsonError(invalid_type(v.describe(), expecting::SEQUENCE));
  return v.as_array();
}

std::string string_from_content(const Value& v) {
  if (v.type() != Value::Type::String) throw JsonError(invalid_type(v.describe(), expecting::STRING));
  return v.as_string();
}

std::filesystem::path path_from_content(const Value& v) {
  if (v.type() != Value::Type::String) throw JsonError(invalid_type(v.describe(), expecting::PATH));
  return path_from_utf8(v.as_string());
}

Uuid uuid_from_content(const Value& v) {
  if (v.type() != Value::Type::String) throw JsonError(invalid_type(v.describe(), expecting::UUID));
  try {
    return brisvan::parse_uuid(v.as_string());
  } catch (const UuidParseError& e) {
    throw JsonError(uuid_parsing_failed(e.message()));
  }
}

std::uint64_t u64_from_content(const Value& v) {
  switch (v.type()) {
    case Value::Type::U64: return v.as_u64();
    // Same split as parse_u64: a signed integer is a bad value, anything else a bad type.
    case Value::Type::I64: throw JsonError(invalid_value(v.describe(), expecting::U64));
    default: throw JsonError(invalid_type(v.describe(), expecting::U64));
  }
}

std::int64_t i64_from_content(const Value& v) {
  switch (v.type()) {
    case Value::Type::I64: return v.as_i64();
    case Value::Type::U64:
      // The range check must come before the cast, which would turn larger values negative.
      if (v.as_u64() <= I64_MAX) return static_cast<std::int64_t>(v.as_u64());
      throw JsonError(invalid_value(v.describe(), expecting::I64));
    default: throw JsonError(invalid_type(v.describe(), expecting::I64));
  }
}

bool bool_from_content(const Value& v) {
  if (v.type() != Value::Type::Bool) throw JsonError(invalid_type(v.describe(), expecting::BOOLEAN));
  return v.as_bool();
}

#ifdef _WIN32
// Decodes UTF-16 by hand so that an unpaired surrogate raises an error instead of being replaced
// or written as invalid UTF-8.
std::string path_to_utf8(const std::filesystem::path& path) {
  const std::wstring& w = path.native();
  std::string out;
  out.reserve(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::uint32_t cp = static_cast<std::uint16_t>(w[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= w.size()) throw JsonError(std::string(PATH_NOT_UTF8));
      std::uint32_t lo = static_cast<std::uint16_t>(w[i + 1]);
      if (lo < 0xDC00 || lo > 0xDFFF) throw JsonError(std::string(PATH_NOT_UTF8));
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      // Skips the low half just used; otherwise the next round would reject it as unpaired.
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      throw JsonError(std::string(PATH_NOT_UTF8));
    }
    append_utf8(out, cp);
  }
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // The char8_t string makes the path constructor read the text as UTF-8; plain char would be read
  // in the system's code page.
  std::u8string u(reinterpret_cast<const char8_t*>(text.data()), text.size());
  return std::filesystem::path(u);
}
#else
std::string path_to_utf8(const std::filesystem::path& path) {
  const std::string& s = path.native();
  // POSIX file names are arbitrary bytes, so they are checked before they can reach JSON text.
  if (!is_valid_utf8(s)) throw JsonError(std::string(PATH_NOT_UTF8));
  return s;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }
#endif

}  // namespace brisvan::json

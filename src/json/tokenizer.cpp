// Words, strings and numbers.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "json/reader.hpp"

namespace brisvan::json {

namespace {

// Turns the reader's bytes into words, strings and numbers, each function consuming its token or
// failing. String functions start just after the opening quote and consume the closing one; number
// functions start at the sign or first digit and stop at the first byte that cannot continue the
// number. Text that cannot be viewed in the input buffer is gathered in `scratch_`, and the text
// of a number in `number_text_`, both reused from call to call. The skipping functions check form
// without building a result.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string Number::describe() const {
  switch (kind) {
    case Kind::U64: return found_integer(u);
    case Kind::I64: return found_integer(i);
    case Kind::F64: break;
  }
  return found_float(f);
}

// The caller has already consumed the first letter and passes the remainder, such as "ull". What
// follows the word is not looked at, so the x in `nullx` is left for the next step to reject.
void Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    int c = take();
    if (c == -1) fail(syntax::EOF_VALUE);
    if (c != static_cast<unsigned char>(expected)) fail(syntax::EXPECTED_IDENT);
  }
}

// The result points into the input buffer or into `scratch_`, which a later string overwrites, so
// callers that keep it must copy it.
std::string_view Reader::parse_string_body() {
  // Fast path: the whole string in the buffer, no escapes.
  const std::uint8_t* start = cur_;
  while (cur_ != end_) {
    std::uint8_t b = *cur_;
    if (b == '"') {
      std::string_view view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(cur_ - start));
      ++cur_;
      if (check_utf8_ && !all_ascii(view) && !is_valid_utf8(view)) fail(syntax::INVALID_UNICODE);
      return view;
    }
    if (b == '\\' || b < 0x20) break;
    ++cur_;
  }
  // The bytes already passed are saved here, replacing the previous string, and the loop goes on
  // from the byte that stopped the fast path. For `ab\n` that is "ab", with the backslash still
  // unread.
  scratch_.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(cur_ - start));
  for (;;) {
    const std::uint8_t* run = cur_;
    while (cur_ != end_ && *cur_ != '"' && *cur_ != '\\' && *cur_ >= 0x20) ++cur_;
    scratch_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(cur_ - run));
    int c = take();
    if (c == -1) fail(syntax::EOF_STRING);
    if (c == '"') break;
    if (c == '\\') {
      parse_escape(scratch_);
    } else if (c < 0x20) {
      fail(syntax::CONTROL_CHARACTER);
    } else {
      // Only reached across a buffer boundary.
      scratch_.push_back(static_cast<char>(c));
    }
  }
  // Checked only when the string is complete, since a multi-byte character may be split across two
  // buffers.
  if (check_utf8_ && !all_ascii(scratch_) && !is_valid_utf8(scratch_)) fail(syntax::INVALID_UNICODE);
  return scratch_;
}

void Reader::skip_string_body() {
  // Escapes are checked for form only and bytes are not checked as UTF-8: the
  // value is thrown away.
  for (;;) {
    while (cur_ != end_ && *cur_ != '"' && *cur_ != '\\' && *cur_ >= 0x20) ++cur_;
    int c = take();
    if (c == -1) fail(syntax::EOF_STRING);
    if (c == '"') return;
    if (c == '\\') {
      int e = take();
      switch (e) {
        case -1: fail(syntax::EOF_STRING);
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': decode_hex_escape(); break;
        default: fail(syntax::INVALID_ESCAPE);
      }
    } else if (c < 0x20) {
      fail(syntax::CONTROL_CHARACTER);
    }
  }
}

void Reader::parse_escape(std::string& out) {
  int c = take();
  switch (c) {
    case -1: fail(syntax::EOF_STRING);
    case '"': out.push_back('"'); break;
    case '\\': out.push_back('\\'); break;
    case '/': out.push_back('/'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'u': parse_unicode_escape(out); break;
    default: fail(syntax::INVALID_ESCAPE);
  }
}

// All four characters are taken before any is checked, so input that ends early is reported as an
// unfinished string even if an earlier character was not a hex digit. The first digit is the
// highest: `00e9` gives 0xE9.
unsigned Reader::decode_hex_escape() {
  int digits[4];
  for (int& d : digits) {
    d = take();
    if (d == -1) fail(syntax::EOF_STRING);
  }
  unsigned n = 0;
  for (int d : digits) {
    int v = hex_value(d);
    if (v < 0) fail(syntax::INVALID_ESCAPE);
    n = (n << 4) | static_cast<unsigned>(v);
  }
  return n;
}

void Reader::parse_unicode_escape(std::string& out) {
  unsigned n = decode_hex_escape();
  if (n >= 0xDC00 && n <= 0xDFFF) fail(syntax::LONE_LEADING_SURROGATE);
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return;
  }
  int c = peek();
  if (c == -1) fail(syntax::EOF_STRING);
  take();
  if (c != '\\') fail(syntax::UNEXPECTED_END_OF_HEX_ESCAPE);
  c = peek();
  if (c == -1) fail(syntax::EOF_STRING);
  take();
  if (c != 'u') fail(syntax::UNEXPECTED_END_OF_HEX_ESCAPE);
  unsigned n2 = decode_hex_escape();
  if (n2 < 0xDC00 || n2 > 0xDFFF) fail(syntax::LONE_LEADING_SURROGATE);
  append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
}


Number Reader::parse_number() {
  Number n;
  number(true, n);
  return n;
}

void Reader::skip_number() {
  Number n;
  number(false, n);
}

// `build` false: the form is checked, the value is neither made nor range-checked,
// and an end of input inside the number is an invalid number.
void Reader::number(bool build, Number& out) {
  bool negative = false;
  if (peek() == '-') {
    advance();
    negative = true;
  }
  int c = take();
  if (c == -1) fail(build ? syntax::EOF_VALUE : syntax::INVALID_NUMBER);
  std::uint64_t significand = 0;
  bool is_float = false;
  if (c == '0') {
    // A leading zero must stand alone: `0` and `0.5` pass, `01` fails.
    if (is_digit(peek())) fail_at_peek(syntax::INVALID_NUMBER);
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    for (;;) {
      int d = peek();
      if (!is_digit(d)) break;
      auto digit = static_cast<std::uint64_t>(d - '0');
      // Rearranged so that the test itself cannot overflow. With 1844674407370955161 read so far,
      // a 5 still fits and gives the 64-bit maximum, while a 6 does not. That digit stays unread
      // for the float path below.
      if (significand > (UINT64_MAX - digit) / 10) {
        is_float = true;
        break;
      }
      advance();
      significand = significand * 10 + digit;
    }
  } else {
    fail(syntax::INVALID_NUMBER);
  }
  if (build) {
    // Restarts the text with the sign and the digits read so far; `keep` appends the rest, so a
    // float is converted from one contiguous string even if the input crossed buffers.
    number_text_.clear();
    if (negative) number_text_.push_back('-');
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, significand);
    number_text_.append(buf, res.ptr);
  }
  auto keep = [&](int ch) {
    if (build) number_text_.push_back(static_cast<char>(ch));
  };
  if (is_float) {
    // Beyond 64 bits: the rest of the digits, read as a float.
    while (is_digit(peek())) {
      keep(peek());
      advance();
    }
  }
  if (peek() == '.') {
    is_float = true;
    keep('.');
    advance();
    bool any = false;
    while (is_digit(peek())) {
      keep(peek());
      advance();
      any = true;
    }
    if (!any) {
      if (peek() == -1 && build) fail_at_peek(syntax::EOF_VALUE);
      fail_at_peek(syntax::INVALID_NUMBER);
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    keep('e');
    advance();
    if (peek() == '+' || peek() == '-') {
      keep(peek());
      advance();
    }
    int d = take();
    if (d == -1) fail(build ? syntax::EOF_VALUE : syntax::INVALID_NUMBER);
    if (!is_digit(d)) fail(syntax::INVALID_NUMBER);
    keep(d);
    while (is_digit(peek())) {
      keep(peek());
      advance();
    }
  }
  if (!build) return;
  if (!is_float) {
    if (!negative) {
      out.kind = Number::Kind::U64;
      out.u = significand;
    } else if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      out.kind = Number::Kind::I64;
      // Negating while unsigned lets 2^63 through: it wraps to itself, and the cast makes it the
      // lowest signed value.
      out.i = static_cast<std::int64_t>(0 - significand);
    } else {
      // -0 and negatives beyond the signed range are floating point.
      out.kind = Number::Kind::F64;
      // Zero lands here so that `-0` keeps its sign, which an integer would lose.
      out.f = -static_cast<double>(significand);
    }
    return;
  }
  out.kind = Number::Kind::F64;
  const char* first = number_text_.data();
  const char* last = first + number_text_.size();
  auto res = std::from_chars(first, last, out.f);
  // `from_chars` reports both too large and too small this way and leaves `out.f` unset. `strtod`
  // separates them: `1e-400` becomes zero and is accepted, `1e400` becomes infinity and fails
  // below.
  if (res.ec == std::errc::result_out_of_range) {
    out.f = std::strtod(number_text_.c_str(), nullptr);
  }
  if (std::isinf(out.f)) fail(syntax::NUMBER_OUT_OF_RANGE);
}

}  // namespace brisvan::json

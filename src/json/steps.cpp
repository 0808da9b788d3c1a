// Reader steps between elements and members, and the end of the input.
#include "json/reader.hpp"
#include "json/value_readers.hpp"

namespace brisvan::json {

// Moves the reader between the elements or members of a container and checks the punctuation
// there. A caller begins the container, sets `first` to true, calls a has-next step before each
// item and calls the matching end step once that returns false. The has-next steps consume commas
// but leave the closing bracket unread, since the end step takes it and calls `leave()` to balance
// `enter()`.
bool array_has_next(Reader& r, bool& first) {
  int c = r.skip_whitespace();
  if (c == -1) r.fail_at_peek(syntax::EOF_LIST);
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') r.fail_at_peek(syntax::EXPECTED_LIST_COMMA_OR_END);
  r.advance();
  c = r.skip_whitespace();
  if (c == ']') r.fail_at_peek(syntax::TRAILING_COMMA);
  if (c == -1) r.fail_at_peek(syntax::EOF_VALUE);
  return true;
}

bool object_has_next_key(Reader& r, bool& first) {
  int c = r.skip_whitespace();
  if (c == -1) r.fail_at_peek(syntax::EOF_OBJECT);
  if (c == '}') return false;
  if (first) {
    first = false;
    if (c != '"') r.fail_at_peek(syntax::KEY_MUST_BE_STRING);
    return true;
  }
  if (c != ',') r.fail_at_peek(syntax::EXPECTED_OBJECT_COMMA_OR_END);
  r.advance();
  c = r.skip_whitespace();
  if (c == '"') return true;
  if (c == '}') r.fail_at_peek(syntax::TRAILING_COMMA);
  // End of input after a comma is reported as a missing value; before the comma it is an
  // unfinished object.
  if (c == -1) r.fail_at_peek(syntax::EOF_VALUE);
  r.fail_at_peek(syntax::KEY_MUST_BE_STRING);
}

// The reader must stand on the opening quote, where `object_has_next_key` leaves it. The view may
// point into the scratch string, so copy the name before parsing another string.
std::string_view parse_key(Reader& r) {
  r.advance();
  return r.parse_string_body();
}

void parse_object_colon(Reader& r) {
  int c = r.skip_whitespace();
  if (c == ':') {
    r.advance();
    return;
  }
  if (c == -1) r.fail_at_peek(syntax::EOF_OBJECT);
  r.fail_at_peek(syntax::EXPECTED_COLON);
}

void begin_array(Reader& r) {
  r.skip_whitespace();
  r.enter();
}

void begin_object(Reader& r) {
  r.skip_whitespace();
  r.enter();
}

void end_array(Reader& r) {
  int c = r.skip_whitespace();
  if (c == ']') {
    r.advance();
    r.leave();
    return;
  }
  // Reached when a caller stops before `array_has_next` returns false. Looking past the comma
  // tells `[1,]` from an array with more elements than were read.
  if (c == ',') {
    r.advance();
    if (r.skip_whitespace() == ']') r.fail_at_peek(syntax::TRAILING_COMMA);
    r.fail_at_peek(syntax::TRAILING_CHARACTERS);
  }
  if (c == -1) r.fail_at_peek(syntax::EOF_LIST);
  r.fail_at_peek(syntax::TRAILING_CHARACTERS);
}

void end_object(Reader& r) {
  int c = r.skip_whitespace();
  if (c == '}') {
    r.advance();
    r.leave();
    return;
  }
  if (c == ',') r.fail_at_peek(syntax::TRAILING_COMMA);
  if (c == -1) r.fail_at_peek(syntax::EOF_OBJECT);
  r.fail_at_peek(syntax::TRAILING_CHARACTERS);
}

void expect_end(Reader& r) {
  if (r.skip_whitespace() != -1) r.fail_at_peek(syntax::TRAILING_CHARACTERS);
}

}  // namespace brisvan::json

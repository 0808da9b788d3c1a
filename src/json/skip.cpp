// Passing over a value that nobody reads.
#include "json/skip.hpp"

#include <vector>

#include "json/reader.hpp"

namespace brisvan::json {

// Passes over one value in a loop, with the enclosing brackets kept in `open` and the innermost
// one in `frame`. Each outer pass consumes a scalar or an opening bracket, closes the brackets
// that end there, then reads a comma or a key and colon if another value must follow. For `[1,2]`
// the `[` is pushed, popped after 1, pushed again past the comma, and popped after 2, where the
// empty stack ends the call.
void skip_value(Reader& r) {
  // One byte per open bracket instead of a call frame, so no input depth can
  // exhaust the stack, and no depth budget is spent.
  std::vector<char> open;
  for (;;) {
    int c = r.skip_whitespace();
    char frame = 0;
    switch (c) {
      case -1: r.fail_at_peek(syntax::EOF_VALUE);
      case 'n': r.advance(); r.parse_ident("ull"); break;
      case 't': r.advance(); r.parse_ident("rue"); break;
      case 'f': r.advance(); r.parse_ident("alse"); break;
      case '"': r.advance(); r.skip_string_body(); break;
      case '[':
      case '{':
        r.advance();
        frame = static_cast<char>(c);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          r.skip_number();
          break;
        }
        r.fail_at_peek(syntax::EXPECTED_VALUE);
    }
    // False straight after an opening bracket, so in `[,` the comma is left unread and the next
    // pass rejects it as a missing value.
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else {
      if (open.empty()) return;
      frame = open.back();
      open.pop_back();
      accept_comma = true;
    }
    // Close as many brackets as end here.
    for (;;) {
      int d = r.skip_whitespace();
      if (d == ',' && accept_comma) {
        r.advance();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        r.advance();
        if (open.empty()) return;
        frame = open.back();
        open.pop_back();
        accept_comma = true;
        continue;
      }
      if (d == -1) r.fail_at_peek(frame == '[' ? syntax::EOF_LIST : syntax::EOF_OBJECT);
      if (accept_comma)
        r.fail_at_peek(frame == '[' ? syntax::EXPECTED_LIST_COMMA_OR_END : syntax::EXPECTED_OBJECT_COMMA_OR_END);
      break;
    }
    if (frame == '{') {
      // Key and colon are consumed here so that the next pass starts at the member's value. After
      // a comma, a `}` fails as a key that is not a string.
      int d = r.skip_whitespace();
      if (d == -1) r.fail_at_peek(syntax::EOF_OBJECT);
      if (d != '"') r.fail_at_peek(syntax::KEY_MUST_BE_STRING);
      r.advance();
      r.skip_string_body();
      d = r.skip_whitespace();
      if (d == -1) r.fail_at_peek(syntax::EOF_OBJECT);
      if (d != ':') r.fail_at_peek(syntax::EXPECTED_COLON);
      r.advance();
    }
    open.push_back(frame);
  }
}

}  // namespace brisvan::json

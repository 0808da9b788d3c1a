#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "json/error.hpp"

namespace brisvan::platform {
class File;
}

namespace brisvan::json {

inline constexpr int JSON_DEPTH_LIMIT = 128;
inline constexpr std::size_t JSON_FILE_BUFFER_BYTES = 8192;

// A number as the tokenizer found it: unsigned when not negative, signed when
// negative and in range, floating point otherwise (fraction, exponent, -0, or
// beyond the 64-bit ranges).
struct Number {
  enum class Kind { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string describe() const;  // "integer `5`", "floating point `1.5`"
};

// One reader over one input: a file (through an 8,192-byte buffer), bytes in
// memory (checked as UTF-8 inside strings) or text in memory (already valid).
// It holds the position, the depth budget and a scratch buffer for strings.
//
// The low-level operations below are the tokenizer that the value readers, the
// skipper, the buffered-value builder and the record readers drive. Errors are
// JsonError with the position; a file's input/output error is the platform's
// OsError, unchanged.
class Reader {
 public:
  // The file must stay open while the reader is used; the reader reads from its
  // current offset.
  static Reader file(platform::File& file);
  static Reader bytes(ByteView bytes);
  static Reader text(std::string_view text);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // The next byte, or -1 at the end of the input; consumes nothing.
  int peek() {
    if (cur_ != end_) return *cur_;
    return refill() ? *cur_ : -1;
  }
  // Consumes the byte that peek() returned (not a line feed: see skip_whitespace).
  void advance() { ++cur_; }
  // Skips space, tab, line feed and carriage return; returns peek().
  int skip_whitespace();

  // After the last consumed byte.
  Position position() const;
  // Counting the next byte too, when there is one.
  Position peek_position();

  [[noreturn]] void fail(std::string_view text) const;
  [[noreturn]] void fail_at_peek(std::string_view text);

  // Consumes the rest of a word whose first byte was consumed ("ull" of null).
  void parse_ident(std::string_view rest);
  // The opening quote already consumed: reads up to and with the closing quote.
  // The view lives until the next operation on the reader.
  std::string_view parse_string_body();
  void skip_string_body();
  // At "-" or a digit: reads one number.
  Number parse_number();
  void skip_number();

  // Spends one unit of the depth budget and consumes the bracket at peek().
  void enter();
  // Gives the unit back.
  void leave() { ++depth_; }
  int remaining_depth() const { return depth_; }

  bool checks_utf8() const { return check_utf8_; }

 private:
  struct FileSource;
  Reader(const std::uint8_t* begin, const std::uint8_t* end, bool check_utf8);

  bool refill();
  void note_newline() {
    ++line_;
    line_start_ = offset_of_cur();
  }
  std::uint64_t offset_of_cur() const { return base_offset_ + static_cast<std::uint64_t>(cur_ - begin_); }
  void parse_escape(std::string& out);
  void parse_unicode_escape(std::string& out);
  unsigned decode_hex_escape();
  // Consumes and returns the next byte (-1 at the end), keeping lines counted.
  int take() {
    int c = peek();
    if (c == -1) return -1;
    ++cur_;
    if (c == '\n') note_newline();
    return c;
  }
  void number(bool build, Number& out);

  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t base_offset_ = 0;   // input offset of begin_
  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0;    // input offset just after the last line feed
  int depth_ = JSON_DEPTH_LIMIT;
  bool check_utf8_ = true;
  FileSource* file_ = nullptr;
  std::string scratch_;
  std::string number_text_;

  friend class ReaderTestAccess;
};

}  // namespace brisvan::json

// Input sources and positions.
#include <array>

#include "json/reader.hpp"
#include "platform/file.hpp"

namespace brisvan::json {

// Lives on the heap so that begin_, cur_ and end_, which point into buffer, stay valid when the
// Reader moves. The file is borrowed and never closed here.
struct Reader::FileSource {
  platform::File* file;
  std::array<std::uint8_t, JSON_FILE_BUFFER_BYTES> buffer;
};

Reader::Reader(const std::uint8_t* begin, const std::uint8_t* end, bool check_utf8)
    : begin_(begin), cur_(begin), end_(end), check_utf8_(check_utf8) {}

Reader Reader::file(platform::File& file) {
  Reader r(nullptr, nullptr, true);
  r.file_ = new FileSource{&file, {}};
  // An empty window, so the first peek() goes to refill().
  r.begin_ = r.cur_ = r.end_ = r.file_->buffer.data();
  return r;
}

Reader Reader::bytes(ByteView bytes) { return Reader(bytes.data(), bytes.data() + bytes.size(), true); }

// Nothing is copied: the text must outlive the reader.
Reader Reader::text(std::string_view text) {
  auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  return Reader(p, p + text.size(), false);
}

Reader::Reader(Reader&& o) noexcept
    : begin_(o.begin_),
      cur_(o.cur_),
      end_(o.end_),
      base_offset_(o.base_offset_),
      line_(o.line_),
      line_start_(o.line_start_),
      depth_(o.depth_),
      check_utf8_(o.check_utf8_),
      file_(o.file_),
      scratch_(std::move(o.scratch_)) {
  // Ownership of the file source has passed on; without this both destructors would delete it.
  o.file_ = nullptr;
  o.begin_ = o.cur_ = o.end_ = nullptr;
}

Reader& Reader::operator=(Reader&& o) noexcept {
  if (this != &o) {
    delete file_;
    begin_ = o.begin_;
    cur_ = o.cur_;
    end_ = o.end_;
    base_offset_ = o.base_offset_;
    line_ = o.line_;
    line_start_ = o.line_start_;
    depth_ = o.depth_;
    check_utf8_ = o.check_utf8_;
    file_ = o.file_;
    scratch_ = std::move(o.scratch_);
    o.file_ = nullptr;
    o.begin_ = o.cur_ = o.end_ = nullptr;
  }
  return *this;
}

Reader::~Reader() { delete file_; }

bool Reader::refill() {
  if (!file_ || cur_ != end_) return cur_ != end_;
  // Must come before the window is reset, so that offsets run on: after a full first buffer
  // base_offset_ is 8192 and cur_ is back at begin_. Memory input has returned above, having
  // nothing to load.
  base_offset_ += static_cast<std::uint64_t>(end_ - begin_);
  std::uint8_t* buf = file_->buffer.data();
  begin_ = cur_ = end_ = buf;
  std::size_t n = file_->file->read(std::span<std::uint8_t>(buf, file_->buffer.size()));
  end_ = buf + n;
  return n != 0;
}

int Reader::skip_whitespace() {
  for (;;) {
    while (cur_ != end_) {
      std::uint8_t b = *cur_;
      if (b == ' ' || b == '\t' || b == '\r') {
        ++cur_;
      } else if (b == '\n') {
        ++cur_;
        // Called after the line feed is consumed, because line_start_ is the offset just past it.
        note_newline();
      } else {
        return b;
      }
    }
    if (!refill()) return -1;
  }
}

Position Reader::position() const { return Position{line_, offset_of_cur() - line_start_}; }

// Gives the position that consuming the next byte would lead to: a line feed leads to column 0 of
// the next line, and the end of input changes nothing.
Position Reader::peek_position() {
  Position p = position();
  int c = peek();
  if (c == '\n') return Position{p.line + 1, 0};
  if (c != -1) ++p.column;
  return p;
}

void Reader::fail(std::string_view text) const { throw JsonError(text, position()); }

void Reader::fail_at_peek(std::string_view text) { throw JsonError(text, peek_position()); }

void Reader::enter() {
  // The budget starts at 128 and fails on reaching 0, so 127 nested brackets pass and the 128th is
  // refused before it is consumed.
  if (--depth_ == 0) fail_at_peek(syntax::RECURSION_LIMIT);
  advance();
}

}  // namespace brisvan::json

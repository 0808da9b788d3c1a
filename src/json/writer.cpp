// The compact writer and its string escapes.
#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "json/error.hpp"
#include "json/value_readers.hpp"
#include "platform/file.hpp"

namespace brisvan::json {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// 0: written as is; otherwise the letter after the backslash ('u' for \u00XX).
constexpr auto ESCAPES = [] {
  std::array<char, 256> t{};
  // This loop must run before the short escapes below are set, or it would overwrite them with
  // 'u'.
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

}  // namespace

// Copies stretches of plain text in one go and breaks only at escapes. Bytes from 0x80 up pass
// unchanged, so the text must already be UTF-8.
void append_escaped(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (; p != end; ++p) {
    // The cast keeps bytes above 0x7F from becoming negative indexes.
    char e = ESCAPES[static_cast<unsigned char>(*p)];
    if (!e) continue;
    out.append(run, p);
    out.push_back('\\');
    out.push_back(e);
    if (e == 'u') {
      auto c = static_cast<unsigned char>(*p);
      out.append("00");
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void FileSink::write(std::string_view text) { file_.write_all(as_bytes(text)); }

Writer::Writer() { out_.reserve(MEMORY_START_BYTES); }

// The extra room lets small pieces cross the flush limit without a reallocation.
Writer::Writer(Sink& sink) : sink_(&sink) { out_.reserve(FLUSH_BYTES + 256); }

// Must run once before each value or key. In [1,2] the 1 sets the flag and the 2 finds it set and
// adds the comma; a value after a key needs neither.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_value_.empty()) {
    if (has_value_.back())
      append(',');
    else
      has_value_.back() = true;
  }
}

void Writer::begin_object() {
  before_value();
  append('{');
  has_value_.push_back(false);
}

void Writer::key(std::string_view name) {
  before_value();
  append_escaped(out_, name);
  append(':');
  // Set last, because before_value above would otherwise take the key for a value and drop its
  // comma.
  after_key_ = true;
}

void Writer::end_object() {
  // The parent's flag was already set when this container was opened, so a following sibling gets
  // its comma.
  has_value_.pop_back();
  append('}');
}

void Writer::begin_array() {
  before_value();
  append('[');
  has_value_.push_back(false);
}

void Writer::end_array() {
  has_value_.pop_back();
  append(']');
}

void Writer::null() {
  before_value();
  append("null");
}

void Writer::boolean(bool value) {
  before_value();
  append(value ? "true" : "false");
}

void Writer::u64(std::uint64_t value) {
  before_value();
  // The longest value has 20 characters, so to_chars always fits; it writes no terminator, hence
  // the explicit length.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  append(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void Writer::i64(std::int64_t value) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  append(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void Writer::f64(double value) {
  if (!std::isfinite(value)) {
    // null() calls before_value itself, so this branch must leave before the call below.
    null();
    return;
  }
  before_value();
  append(format_float(value));
}

void Writer::string(std::string_view text) {
  before_value();
  append_escaped(out_, text);
  // append_escaped bypasses append, so the flush limit is checked here.
  if (sink_ && out_.size() >= FLUSH_BYTES) flush();
}

void Writer::uuid(const Uuid& id) {
  before_value();
  append('"');
  append(id.to_string());
  append('"');
}

void Writer::path(const std::filesystem::path& p) {
  // Converted before anything is written, so a throw leaves the output and comma state untouched.
  std::string text = path_to_utf8(p);
  string(text);
}

void Writer::flush() {
  if (sink_ && !out_.empty()) {
    sink_->write(out_);
    out_.clear();
  }
}

void Writer::finish() { flush(); }

std::string Writer::take() { return std::move(out_); }

}  // namespace brisvan::json

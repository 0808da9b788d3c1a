#pragma once

// Codec<T>: how one kind of value is read and written. A codec is a struct with
//   static T read(Reader&);             straight from a reader (errors with position)
//   static T from_value(const Value&);  from a buffered value (errors without)
//   static void write(Writer&, const T&);
// The kinds below come with codecs. A kind of the program names its codec beside
// its own declaration, in its own namespace, by declaring (never defining) a
// function found by argument-dependent lookup, whose return type is the codec:
//   json::RecordCodec<Job, JOB_RECORD> json_codec(Job*);
// Records get such codecs from record.hpp; a custom kind names a struct of its
// own. A type of another library (Asio's socket address) specializes Codec<T>.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/value_readers.hpp"
#include "json/writer.hpp"

namespace brisvan::json {

template <class T>
struct Codec : decltype(json_codec(static_cast<T*>(nullptr))) {};

template <>
struct Codec<std::string> {
  static std::string read(Reader& r) { return parse_string(r); }
  static std::string from_value(const Value& v) { return string_from_content(v); }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<std::filesystem::path> {
  static std::filesystem::path read(Reader& r) { return parse_path(r); }
  static std::filesystem::path from_value(const Value& v) { return path_from_content(v); }
  static void write(Writer& w, const std::filesystem::path& p) { w.path(p); }
};

template <>
struct Codec<Uuid> {
  static Uuid read(Reader& r) { return parse_uuid(r); }
  static Uuid from_value(const Value& v) { return uuid_from_content(v); }
  static void write(Writer& w, const Uuid& id) { w.uuid(id); }
};

template <>
struct Codec<std::uint64_t> {
  static std::uint64_t read(Reader& r) { return parse_u64(r); }
  static std::uint64_t from_value(const Value& v) { return u64_from_content(v); }
  static void write(Writer& w, std::uint64_t n) { w.u64(n); }
};

template <>
struct Codec<std::int64_t> {
  static std::int64_t read(Reader& r) { return parse_i64(r); }
  static std::int64_t from_value(const Value& v) { return i64_from_content(v); }
  static void write(Writer& w, std::int64_t n) { w.i64(n); }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r) { return parse_bool(r); }
  static bool from_value(const Value& v) { return bool_from_content(v); }
  static void write(Writer& w, bool b) { w.boolean(b); }
};

// Buffered as it stands.
template <>
struct Codec<Value> {
  static Value read(Reader& r) { return parse_value(r); }
  static Value from_value(const Value& v) { return v; }
  static void write(Writer& w, const Value& v);
};

// null (or, in a record's object form, an absent member) is none.
template <class T>
struct Codec<std::optional<T>> {
  static std::optional<T> read(Reader& r) {
    if (parse_null(r)) return std::nullopt;
    return Codec<T>::read(r);
  }
  static std::optional<T> from_value(const Value& v) {
    if (v.is_null()) return std::nullopt;
    return Codec<T>::from_value(v);
  }
  static void write(Writer& w, const std::optional<T>& x) {
    if (x)
      Codec<T>::write(w, *x);
    else
      w.null();
  }
};

// A JSON array, elements in order; anything else is refused as "a sequence".
// Reading straight from a reader: returns false at the end of the array.
void begin_sequence(Reader& r);
bool sequence_has_next(Reader& r, bool& first);
void end_sequence(Reader& r);
const Value::Array& sequence_from_content(const Value& v);

template <class T>
struct Codec<std::vector<T>> {
  static std::vector<T> read(Reader& r) {
    std::vector<T> out;
    begin_sequence(r);
    bool first = true;
    while (sequence_has_next(r, first)) out.push_back(Codec<T>::read(r));
    end_sequence(r);
    return out;
  }
  static std::vector<T> from_value(const Value& v) {
    const auto& items = sequence_from_content(v);
    std::vector<T> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(Codec<T>::from_value(item));
    return out;
  }
  static void write(Writer& w, const std::vector<T>& items) {
    w.begin_array();
    for (const auto& item : items) Codec<T>::write(w, item);
    w.end_array();
  }
};

// One whole input holding one T, with only whitespace after it.
template <class T>
T read_whole(Reader& r) {
  T value = Codec<T>::read(r);
  expect_end(r);
  return value;
}

template <class T>
std::string to_json(const T& value) {
  Writer w;
  Codec<T>::write(w, value);
  return w.take();
}

template <class T>
void write_json(Sink& sink, const T& value) {
  Writer w(sink);
  Codec<T>::write(w, value);
  w.finish();
}

}  // namespace brisvan::json

// Plain records: object and array forms, straight from a reader and from a
// buffered value.
#include "json/record.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "json/skip.hpp"

namespace brisvan::json {

namespace {

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

std::size_t find_member(const RecordDesc& d, std::string_view name) {
  for (std::size_t i = 0; i < d.members.size(); ++i)
    if (d.members[i].name == name) return i;
  return NONE;
}

std::vector<std::string_view> member_names(const RecordDesc& d) {
  std::vector<std::string_view> names;
  for (const auto& m : d.members) names.push_back(m.name);
  return names;
}

// Members seen so far; records have at most 64 members.
struct Seen {
  // Bit i stands for member i in declared order: members 0 and 2 give 5. An index of 64 or more
  // would make the shift undefined.
  std::uint64_t bits = 0;
  bool test(std::size_t i) const { return (bits >> i) & 1; }
  void set(std::size_t i) { bits |= std::uint64_t{1} << i; }
};

// Optional and Default members are passed over: when absent they keep what the default-constructed
// record holds.
const Member* first_missing(const RecordDesc& d, Seen seen) {
  for (std::size_t i = 0; i < d.members.size(); ++i)
    if (!seen.test(i) && d.members[i].presence == Presence::Required) return &d.members[i];
  return nullptr;
}

void read_object_form(Reader& r, const RecordDesc& d, void* rec) {
  r.enter();
  Seen seen;
  bool first = true;
  while (object_has_next_key(r, first)) {
    std::string_view key = parse_key(r);
    std::size_t i = find_member(d, key);
    if (i == NONE) {
      if (d.unknown == Unknown::Refuse) {
        // The message is built before the reader moves on, since key is only a view and a string
        // view from the reader lasts until its next operation.
        std::string message = unknown_field(key, member_names(d));
        r.skip_whitespace();
        r.fail(message);
      }
      parse_object_colon(r);
      skip_value(r);
      continue;
    }
    // Checked before the value is read, so a repeat never overwrites the first value.
    if (seen.test(i)) {
      r.skip_whitespace();
      r.fail(duplicate_field(d.members[i].name));
    }
    parse_object_colon(r);
    d.members[i].read(r, rec);
    // Set whatever the value was: an optional member given as null counts as seen, and naming it
    // again is a duplicate.
    seen.set(i);
  }
  // Reported once the object is closed.
  const Member* missing = first_missing(d, seen);
  end_object(r);
  if (missing) r.fail(missing_field(missing->name));
}

// Presence plays no part here: even an optional member needs its element, which may be null.
void read_array_form(Reader& r, const RecordDesc& d, void* rec) {
  r.enter();
  bool first = true;
  for (std::size_t i = 0; i < d.members.size(); ++i) {
    if (!array_has_next(r, first)) {
      end_array(r);
      // i is the number of elements read so far: [1,2] for three members fails with length 2.
      r.fail(invalid_length(i, length_expecting(d)));
    }
    d.members[i].read(r, rec);
  }
  end_array(r);
}

}  // namespace

std::string length_expecting(const RecordDesc& d) {
  std::size_t n = d.members.size();
  return std::string(d.expecting) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

void read_record(Reader& r, const RecordDesc& d, void* rec) {
  // Only looks at the bracket; enter() in the chosen form consumes it and charges the depth
  // budget.
  int c = r.skip_whitespace();
  if (c == -1) r.fail_at_peek(syntax::EOF_VALUE);
  if (c == '{') return read_object_form(r, d, rec);
  if (c == '[') return read_array_form(r, d, rec);
  fail_invalid_type(r, d.expecting);
}

void record_from_value(const Value& v, const RecordDesc& d, void* rec) {
  switch (v.type()) {
    case Value::Type::Object: return record_from_members(v.as_object(), d, rec);
    case Value::Type::Array: return record_from_elements(v.as_array(), d, rec);
    default: throw JsonError(invalid_type(v.describe(), d.expecting));
  }
}

// Works in input order, so a bad value or a duplicate is thrown before a missing member. Values go
// straight into rec, which is left partly filled on a throw; RecordCodec then drops its local
// record.
void record_from_members(const Value::Object& members, const RecordDesc& d, void* rec) {
  Seen seen;
  for (const auto& m : members) {
    std::size_t i = find_member(d, m.name);
    if (i == NONE) {
      if (d.unknown == Unknown::Refuse) throw JsonError(unknown_field(m.name, member_names(d)));
      continue;
    }
    if (seen.test(i)) throw JsonError(duplicate_field(d.members[i].name));
    d.members[i].from_value(m.value, rec);
    seen.set(i);
  }
  if (const Member* missing = first_missing(d, seen)) throw JsonError(missing_field(missing->name));
}

void record_from_elements(std::span<const Value> elements, const RecordDesc& d, void* rec) {
  for (std::size_t i = 0; i < d.members.size(); ++i) {
    if (i >= elements.size()) throw JsonError(invalid_length(i, length_expecting(d)));
    d.members[i].from_value(elements[i], rec);
  }
  // Comes after the loop, so a bad element is reported ahead of a surplus one. Four elements for
  // three members give "invalid length 4, expected 3 elements in sequence".
  if (elements.size() > d.members.size())
    throw JsonError(invalid_length(elements.size(), elements_in_sequence(d.members.size())));
}

// The caller must have opened the object. No member is left out: an empty optional still goes to
// its codec, and Codec<std::optional<T>> writes null.
void write_members(Writer& w, const RecordDesc& d, const void* rec) {
  for (const auto& m : d.members) {
    w.key(m.name);
    m.write(w, rec);
  }
}

void write_record(Writer& w, const RecordDesc& d, const void* rec) {
  w.begin_object();
  write_members(w, d, rec);
  w.end_object();
}

}  // namespace brisvan::json

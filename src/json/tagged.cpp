// Tagged records (two phases) and enumerations without members.
#include <vector>

#include "json/record.hpp"

namespace brisvan::json {

namespace {

// Reads and writes records whose variant is named by a tag, and enumerations stored as an index
// into a list of names. The tag may come after other members, so `read_tagged_content` first
// buffers these as values and `build_variant` then fills the chosen variant from them.
// `tagged_from_value` and `enum_from_value` do the same work from a value already in memory and
// throw `JsonError` themselves, having no reader to fail through. `NONE` marks a name that was not
// found or a tag not yet seen.
constexpr std::size_t NONE = static_cast<std::size_t>(-1);

std::vector<std::string_view> variant_names(const TaggedDesc& d) {
  std::vector<std::string_view> names;
  for (const auto& v : d.variants) names.push_back(v.name);
  return names;
}

std::size_t find_variant(const TaggedDesc& d, std::string_view name) {
  for (std::size_t i = 0; i < d.variants.size(); ++i)
    if (d.variants[i].name == name) return i;
  return NONE;
}

// The name is looked up at once and only its index is kept, so nothing depends on the view after
// the reader moves on.
std::size_t read_tag(Reader& r, const TaggedDesc& d) {
  std::string_view name = parse_string_view(r, expecting::VARIANT_IDENTIFIER);
  std::size_t i = find_variant(d, name);
  if (i == NONE) r.fail(unknown_variant(name, variant_names(d)));
  return i;
}

// Takes a variant's name or its index, while `read_tag` goes by name alone. With three variants, 2
// picks the last and 3 is an invalid value; a negative or floating-point number is an invalid
// type.
std::size_t tag_from_value(const Value& v, const TaggedDesc& d) {
  if (v.type() == Value::Type::String) {
    std::size_t i = find_variant(d, v.as_string());
    if (i == NONE) throw JsonError(unknown_variant(v.as_string(), variant_names(d)));
    return i;
  }
  if (v.type() == Value::Type::U64) {
    // The bound is checked on the 64-bit value before the cast, so narrowing cannot turn a large
    // number into a valid index.
    if (v.as_u64() < d.variants.size()) return static_cast<std::size_t>(v.as_u64());
    throw JsonError(invalid_value(v.describe(), variant_index_expected(d.variants.size())));
  }
  throw JsonError(invalid_type(v.describe(), expecting::VARIANT_IDENTIFIER));
}

}  // namespace

// First phase: finds the variant and buffers the rest, without touching the target object. On
// return `variant` is a valid index into `d.variants`, because every other path fails.
TaggedContent read_tagged_content(Reader& r, const TaggedDesc& d) {
  TaggedContent out;
  int c = r.skip_whitespace();
  if (c == -1) r.fail_at_peek(syntax::EOF_VALUE);
  if (c == '{') {
    r.enter();
    bool have_tag = false;
    bool first = true;
    while (object_has_next_key(r, first)) {
      std::string_view key = parse_key(r);
      if (key == d.tag) {
        // A second tag fails here, before its colon and value are read, even if it names the same
        // variant.
        if (have_tag) {
          r.skip_whitespace();
          r.fail(duplicate_field(d.tag));
        }
        parse_object_colon(r);
        out.variant = read_tag(r, d);
        have_tag = true;
        continue;
      }
      // Copied before the value is parsed, because a string inside that value can overwrite the
      // memory the key's view points to.
      std::string name(key);
      parse_object_colon(r);
      out.members.push_back(ObjectMember{std::move(name), parse_value(r)});
    }
    end_object(r);
    // Absence of the tag is known only once the whole object has been read.
    if (!have_tag) r.fail(missing_field(d.tag));
    return out;
  }
  if (c == '[') {
    r.enter();
    out.array_form = true;
    bool first = true;
    // In the array form the tag must come first: `["a",1,2]` with a variant named a leaves 1 and 2
    // in `elements`. An empty array is closed first and then reported as lacking the tag.
    if (!array_has_next(r, first)) {
      end_array(r);
      r.fail(missing_field(d.tag));
    }
    out.variant = read_tag(r, d);
    while (array_has_next(r, first)) out.elements.push_back(parse_value(r));
    end_array(r);
    return out;
  }
  fail_invalid_type(r, d.expecting);
}

namespace {

void build(const VariantDesc& v, bool array_form, const Value::Object& members,
           std::span<const Value> elements, void* tagged) {
  // This runs before the checks below, so a failure in them or in the record readers comes after
  // the target has been changed.
  void* obj = v.emplace(tagged);
  if (v.unit) {
    // The object form's members are dropped unread.
    if (array_form && !elements.empty())
      throw JsonError(invalid_length(elements.size(), elements_in_sequence(0)));
    return;
  }
  if (array_form)
    record_from_elements(elements, v.record, obj);
  else
    record_from_members(members, v.record, obj);
}

}  // namespace

// Second phase. The index is used unchecked, so `content` must come from `read_tagged_content`
// with the same description.
void build_variant(const TaggedDesc& d, const TaggedContent& content, void* tagged) {
  build(d.variants[content.variant], content.array_form, content.members, content.elements, tagged);
}

void read_tagged(Reader& r, const TaggedDesc& d, void* tagged) {
  TaggedContent content = read_tagged_content(r, d);
  build_variant(d, content, tagged);
}

void tagged_from_value(const Value& v, const TaggedDesc& d, void* tagged) {
  if (v.type() == Value::Type::Object) {
    std::size_t variant = NONE;
    Value::Object rest;
    for (const auto& m : v.as_object()) {
      if (m.name == d.tag) {
        if (variant != NONE) throw JsonError(duplicate_field(d.tag));
        variant = tag_from_value(m.value, d);
      } else {
        // Members other than the tag keep their order and repeats, and are copied because `v` is
        // const.
        rest.push_back(m);
      }
    }
    if (variant == NONE) throw JsonError(missing_field(d.tag));
    build(d.variants[variant], false, rest, {}, tagged);
    return;
  }
  if (v.type() == Value::Type::Array) {
    const auto& items = v.as_array();
    if (items.empty()) throw JsonError(missing_field(d.tag));
    std::size_t variant = tag_from_value(items[0], d);
    static const Value::Object no_members;
    // `subspan(1)` leaves out the tag, so the record's first field is matched with the array's
    // second item.
    build(d.variants[variant], true, no_members, std::span<const Value>(items).subspan(1), tagged);
    return;
  }
  throw JsonError(invalid_type(v.describe(), d.expecting));
}

void write_tagged(Writer& w, const TaggedDesc& d, const void* tagged) {
  for (const auto& v : d.variants) {
    const void* obj = v.get(tagged);
    // The first variant whose `get` gives a non-null pointer is written and ends the loop. If none
    // does, nothing is written, not even an empty object.
    if (!obj) continue;
    w.begin_object();
    w.key(d.tag);
    w.string(v.name);
    if (!v.unit) write_members(w, v.record, obj);
    w.end_object();
    return;
  }
}

// Accepts `"name"` or `{"name":null}` and returns the position in `d.names`. The object form must
// hold exactly one member, so a comma after the null fails as well.
std::size_t read_enum(Reader& r, const EnumDesc& d) {
  auto find = [&](std::string_view name) -> std::size_t {
    for (std::size_t i = 0; i < d.names.size(); ++i)
      if (d.names[i] == name) return i;
    r.fail(unknown_variant(name, d.names));
  };
  int c = r.skip_whitespace();
  if (c == -1) r.fail_at_peek(syntax::EOF_VALUE);
  if (c == '"') {
    r.advance();
    return find(r.parse_string_body());
  }
  if (c != '{') r.fail_at_peek(syntax::EXPECTED_VALUE);
  r.enter();
  c = r.skip_whitespace();
  if (c == -1) r.fail_at_peek(syntax::EOF_OBJECT);
  if (c == '}') r.fail_at_peek(syntax::EXPECTED_VALUE);
  if (c != '"') r.fail_at_peek(syntax::KEY_MUST_BE_STRING);
  r.advance();
  std::size_t index = find(r.parse_string_body());
  parse_object_colon(r);
  c = r.skip_whitespace();
  if (c == -1) r.fail_at_peek(syntax::EOF_VALUE);
  if (c != 'n') fail_invalid_type(r, expecting::UNIT);
  r.advance();
  r.parse_ident("ull");
  c = r.skip_whitespace();
  if (c == -1) r.fail(syntax::EOF_OBJECT);
  if (c != '}') r.fail(syntax::EXPECTED_VALUE);
  r.advance();
  r.leave();
  return index;
}

// Accepts the same two forms as `read_enum`, and also an empty object in place of null:
// `{"name":{}}` passes here but fails there.
std::size_t enum_from_value(const Value& v, const EnumDesc& d) {
  auto find = [&](const std::string& name) -> std::size_t {
    for (std::size_t i = 0; i < d.names.size(); ++i)
      if (d.names[i] == name) return i;
    throw JsonError(unknown_variant(name, d.names));
  };
  if (v.type() == Value::Type::String) return find(v.as_string());
  if (v.type() == Value::Type::Object) {
    const auto& members = v.as_object();
    if (members.size() != 1) throw JsonError(invalid_value(found_map(), expecting::MAP_WITH_SINGLE_KEY));
    std::size_t index = find(members[0].name);
    const Value& unit = members[0].value;
    bool empty_map = unit.type() == Value::Type::Object && unit.as_object().empty();
    if (!unit.is_null() && !empty_map) throw JsonError(invalid_type(unit.describe(), expecting::UNIT));
    return index;
  }
  throw JsonError(invalid_type(v.describe(), expecting::STRING_OR_MAP));
}

}  // namespace brisvan::json

// Buffered values.
#include "json/value.hpp"

#include "json/codec.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value_readers.hpp"

namespace brisvan::json {

// Builds, compares, describes and writes values held in memory. `parse_value` picks the kind from
// the first byte and calls itself for nested values, using the has-next and end steps to move
// through containers; `Codec<Value>::write` walks the same tree back out. The indexes 6 and 7
// given here must match the positions of the array and object alternatives in `Data`.
Value Value::array(Array a) { return Value(Data(std::in_place_index<6>, std::move(a))); }
Value Value::object(Object o) { return Value(Data(std::in_place_index<7>, std::move(o))); }

bool Value::operator==(const Value& other) const { return data_ == other.data_; }

std::string Value::describe() const {
  switch (type()) {
    case Type::Null: return found_null();
    case Type::Bool: return found_bool(as_bool());
    case Type::U64: return found_integer(as_u64());
    case Type::I64: return found_integer(as_i64());
    case Type::F64: return found_float(as_f64());
    case Type::String: return found_string(as_string());
    case Type::Array: return found_sequence();
    case Type::Object: return found_map();
  }
  return {};
}

// Consumes exactly one value and leaves whatever follows it unread, so a caller reading a whole
// document must check the end itself. Each `enter()` is balanced by the `leave()` in the matching
// end step.
Value parse_value(Reader& r) {
  int c = r.skip_whitespace();
  switch (c) {
    // There is no break, so this relies on `fail_at_peek` not returning; otherwise control would
    // run on into the null case.
    case -1: r.fail_at_peek(syntax::EOF_VALUE);
    case 'n': r.advance(); r.parse_ident("ull"); return Value::null();
    case 't': r.advance(); r.parse_ident("rue"); return Value::boolean(true);
    case 'f': r.advance(); r.parse_ident("alse"); return Value::boolean(false);
    case '"': r.advance(); return Value::string(std::string(r.parse_string_body()));
    case '[': {
      r.enter();
      Value::Array items;
      bool first = true;
      while (array_has_next(r, first)) items.push_back(parse_value(r));
      end_array(r);
      return Value::array(std::move(items));
    }
    case '{': {
      r.enter();
      Value::Object members;
      members.reserve(4);  // records are small; saves regrowing for each
      bool first = true;
      while (object_has_next_key(r, first)) {
        // Copied because parsing the member's value can overwrite the view.
        std::string name(parse_key(r));
        parse_object_colon(r);
        // Repeated names are all kept in input order: `{"a":1,"a":2}` gives two members.
        members.push_back(ObjectMember{std::move(name), parse_value(r)});
      }
      end_object(r);
      return Value::object(std::move(members));
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n = r.parse_number();
        // The number's form decides the kind: 7 is U64, -7 is I64, and 7.0 and -0 are F64.
        switch (n.kind) {
          case Number::Kind::U64: return Value::u64(n.u);
          case Number::Kind::I64: return Value::i64(n.i);
          case Number::Kind::F64: return Value::f64(n.f);
        }
      }
      r.fail_at_peek(syntax::EXPECTED_VALUE);
  }
}

// Members go out in stored order, repeats included, and nesting is handled by recursion.
void Codec<Value>::write(Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: w.null(); break;
    case Value::Type::Bool: w.boolean(v.as_bool()); break;
    case Value::Type::U64: w.u64(v.as_u64()); break;
    case Value::Type::I64: w.i64(v.as_i64()); break;
    case Value::Type::F64: w.f64(v.as_f64()); break;
    case Value::Type::String: w.string(v.as_string()); break;
    case Value::Type::Array:
      w.begin_array();
      for (const auto& item : v.as_array()) write(w, item);
      w.end_array();
      break;
    case Value::Type::Object:
      w.begin_object();
      for (const auto& m : v.as_object()) {
        w.key(m.name);
        write(w, m.value);
      }
      w.end_object();
      break;
  }
}

}  // namespace brisvan::json

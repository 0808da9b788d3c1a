#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brisvan::json {

class Reader;
struct ObjectMember;

// A buffered value: the tree a tagged record is first read into. Integers are
// unsigned when not negative, else signed; other numbers are floating point.
// Objects keep their members in input order, repeats included.
class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<ObjectMember>;
  enum class Type { Null, Bool, U64, I64, F64, String, Array, Object };

  Value() = default;
  static Value null();
  static Value boolean(bool b);
  static Value u64(std::uint64_t v);
  static Value i64(std::int64_t v);
  static Value f64(double v);
  static Value string(std::string s);
  static Value array(Array a);
  static Value object(Object o);

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool as_bool() const;
  std::uint64_t as_u64() const;
  std::int64_t as_i64() const;
  double as_f64() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // "null", "boolean `true`", "integer `5`", "string \"x\"", "sequence", "map".
  std::string describe() const;

  bool operator==(const Value&) const;

 private:
  using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                            Array, std::vector<ObjectMember>>;
  explicit Value(Data d);
  Data data_;
};

struct ObjectMember {
  std::string name;
  Value value;
  bool operator==(const ObjectMember&) const = default;
};

// Defined here, where both types are complete.
inline Value::Value(Data d) : data_(std::move(d)) {}
inline Value Value::null() { return Value(); }
inline Value Value::boolean(bool b) { return Value(Data(std::in_place_index<1>, b)); }
inline Value Value::u64(std::uint64_t v) { return Value(Data(std::in_place_index<2>, v)); }
inline Value Value::i64(std::int64_t v) { return Value(Data(std::in_place_index<3>, v)); }
inline Value Value::f64(double v) { return Value(Data(std::in_place_index<4>, v)); }
inline Value Value::string(std::string s) { return Value(Data(std::in_place_index<5>, std::move(s))); }
inline bool Value::as_bool() const { return std::get<1>(data_); }
inline std::uint64_t Value::as_u64() const { return std::get<2>(data_); }
inline std::int64_t Value::as_i64() const { return std::get<3>(data_); }
inline double Value::as_f64() const { return std::get<4>(data_); }
inline const std::string& Value::as_string() const { return std::get<5>(data_); }
inline const Value::Array& Value::as_array() const { return std::get<6>(data_); }
inline Value::Array& Value::as_array() { return std::get<6>(data_); }
inline const Value::Object& Value::as_object() const { return std::get<7>(data_); }
inline Value::Object& Value::as_object() { return std::get<7>(data_); }

// Reads one whole value into a tree; arrays and objects spend the depth budget.
Value parse_value(Reader& reader);

}  // namespace brisvan::json

#pragma once

// Declarative descriptions of records, which drive reading (object and array
// forms, straight from a reader and from a buffered value), writing and the
// error texts, so that no record needs a reading loop of its own.
//
// A plain record:
//
//   inline constexpr json::Member CREDENTIALS_MEMBERS[] = {
//       json::member<&Credentials::id>("id"),
//       json::member<&Credentials::token>("token"),
//   };
//   inline constexpr json::RecordDesc CREDENTIALS{"struct Credentials", CREDENTIALS_MEMBERS};
//   json::RecordCodec<Credentials, CREDENTIALS> json_codec(Credentials*);
//
// Members are listed in declared order: that is the written order, the array
// form's order and the order in which missing members are reported. A member of
// type std::optional<X> is optional (absent or null gives none); any other is
// required unless given Presence::Default (absent leaves the default-constructed
// value; null is still read by the member's codec). The member's codec is
// Codec<type> unless a second template argument names another one. Codecs of
// member types must be declared before the member list.
//
// Object form: members in any order; a repeat fails with "duplicate field", an
// undeclared one is skipped (its value passed over without depth) or, with
// Unknown::Refuse, fails with "unknown field `x`, expected <names>"; after the
// object, the first missing required member fails with "missing field".
// Array form: every member's value in declared order; fewer fail with
// "invalid length n, expected <expecting> with <count> elements"; more fail, straight from a
// reader, with "trailing characters" (or "trailing comma"), from a buffered value
// with "invalid length m, expected n elements in sequence". Anything else fails
// with "invalid type: <found>, expected <expecting>".
//
// A tagged record (an internally tagged union held in a std::variant member named
// `value`, as transfer::Frame):
//
//   inline constexpr json::Member FILES_MEMBERS[] = {...};
//   inline constexpr json::VariantDesc FRAME_VARIANTS[] = {
//       json::struct_variant<Frame, Frame::Files>("files", {"struct variant Frame::Files",
//           FILES_MEMBERS, json::Unknown::Refuse}),
//       json::unit_variant<Frame, Frame::Ack>("ack", "unit variant Frame::Ack"),
//       ...};
//   inline constexpr json::TaggedDesc FRAME{"internally tagged enum Frame", FRAME_VARIANTS};
//   json::TaggedCodec<Frame, FRAME> json_codec(Frame*);
//
// Reading is in two phases. Straight from a reader, the whole object or array is
// read first (errors with position): the member "type" anywhere (a string naming
// a variant), everything else buffered in input order; or an array whose first
// element is the tag. The variant is then built from the buffered rest (errors
// without position) by its RecordDesc; a unit variant drops the members of the
// object form and refuses any element after the tag in the array form. Read from
// a buffered value (a tagged record inside another), the tag may also be the
// variant's index as an integer. Writing: "type" first, then the members.
//
// An enumeration without members (values 0..n-1 in declared order):
//
//   inline constexpr std::string_view PICKER_KIND_NAMES[] = {"files", "folder"};
//   inline constexpr json::EnumDesc PICKER_KIND{PICKER_KIND_NAMES};
//   json::EnumCodec<PickerKind, PICKER_KIND> json_codec(PickerKind*);
//
// Written as the variant's name; read as that string, or an object with the one
// member of that name whose value is null (from a buffered value also {}).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/codec.hpp"

namespace brisvan::json {

enum class Presence { Required, Optional, Default };
enum class Unknown { Skip, Refuse };

// One member, type-erased over the record's address.
struct Member {
  std::string_view name;
  Presence presence = Presence::Required;
  void (*read)(Reader&, void* record) = nullptr;
  void (*from_value)(const Value&, void* record) = nullptr;
  void (*write)(Writer&, const void* record) = nullptr;
};

namespace detail {
template <auto Ptr>
struct MemberPointer;
template <class C, class M, M C::*Ptr>
struct MemberPointer<Ptr> {
  using Class = C;
  using Type = M;
};
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace detail

template <auto Ptr, class C = Codec<typename detail::MemberPointer<Ptr>::Type>>
constexpr Member member(std::string_view name) {
  using R = typename detail::MemberPointer<Ptr>::Class;
  using M = typename detail::MemberPointer<Ptr>::Type;
  return Member{
      name,
      detail::is_optional<M> ? Presence::Optional : Presence::Required,
      [](Reader& r, void* rec) { static_cast<R*>(rec)->*Ptr = C::read(r); },
      [](const Value& v, void* rec) { static_cast<R*>(rec)->*Ptr = C::from_value(v); },
      [](Writer& w, const void* rec) { C::write(w, static_cast<const R*>(rec)->*Ptr); },
  };
}

template <auto Ptr, class C = Codec<typename detail::MemberPointer<Ptr>::Type>>
constexpr Member member(std::string_view name, Presence presence) {
  Member m = member<Ptr, C>(name);
  m.presence = presence;
  return m;
}

struct RecordDesc {
  std::string_view expecting;  // "struct Config"
  std::span<const Member> members;
  Unknown unknown = Unknown::Skip;
};

// What a short array form is measured against: "struct Config with 3 elements".
std::string length_expecting(const RecordDesc& desc);

// The engines behind RecordCodec; `record` points at a default-constructed record.
void read_record(Reader& reader, const RecordDesc& desc, void* record);
void record_from_value(const Value& value, const RecordDesc& desc, void* record);
void record_from_members(const Value::Object& members, const RecordDesc& desc, void* record);
void record_from_elements(std::span<const Value> elements, const RecordDesc& desc, void* record);
void write_record(Writer& writer, const RecordDesc& desc, const void* record);
// The members alone, each preceded by its name (for the writer of a variant).
void write_members(Writer& writer, const RecordDesc& desc, const void* record);

template <class T, const RecordDesc& D>
struct RecordCodec {
  static T read(Reader& r) {
    T out{};
    read_record(r, D, &out);
    return out;
  }
  static T from_value(const Value& v) {
    T out{};
    record_from_value(v, D, &out);
    return out;
  }
  static void write(Writer& w, const T& x) { write_record(w, D, &x); }
};

struct VariantDesc {
  std::string_view name;  // the tag
  RecordDesc record;      // members of a struct variant; none for a unit variant
  bool unit = false;      // record.expecting then holds "unit variant X::Y"
  void* (*emplace)(void* tagged) = nullptr;               // holds this variant; its address
  const void* (*get)(const void* tagged) = nullptr;       // its address when held, else null
};

template <class T, class V>
constexpr VariantDesc struct_variant(std::string_view name, RecordDesc record) {
  return VariantDesc{
      name, record, false,
      [](void* t) -> void* { return &static_cast<T*>(t)->value.template emplace<V>(V{}); },
      [](const void* t) -> const void* { return std::get_if<V>(&static_cast<const T*>(t)->value); },
  };
}

template <class T, class V>
constexpr VariantDesc unit_variant(std::string_view name, std::string_view expecting) {
  return VariantDesc{
      name, RecordDesc{expecting, {}, Unknown::Skip}, true,
      [](void* t) -> void* { return &static_cast<T*>(t)->value.template emplace<V>(V{}); },
      [](const void* t) -> const void* { return std::get_if<V>(&static_cast<const T*>(t)->value); },
  };
}

struct TaggedDesc {
  std::string_view expecting;  // "internally tagged enum Frame"
  std::span<const VariantDesc> variants;
  std::string_view tag = "type";
};

// Phase one straight from a reader: the tag and the buffered rest.
struct TaggedContent {
  std::size_t variant = 0;
  bool array_form = false;
  Value::Object members;  // object form
  Value::Array elements;  // array form: the elements after the tag
};
TaggedContent read_tagged_content(Reader& reader, const TaggedDesc& desc);
// Phase two: builds the variant into `tagged`.
void build_variant(const TaggedDesc& desc, const TaggedContent& content, void* tagged);
// Both phases.
void read_tagged(Reader& reader, const TaggedDesc& desc, void* tagged);
// A tagged record inside a buffered value (integer tags allowed).
void tagged_from_value(const Value& value, const TaggedDesc& desc, void* tagged);
void write_tagged(Writer& writer, const TaggedDesc& desc, const void* tagged);

template <class T, const TaggedDesc& D>
struct TaggedCodec {
  static T read(Reader& r) {
    T out{};
    read_tagged(r, D, &out);
    return out;
  }
  static T from_value(const Value& v) {
    T out{};
    tagged_from_value(v, D, &out);
    return out;
  }
  static void write(Writer& w, const T& x) { write_tagged(w, D, &x); }
};

struct EnumDesc {
  std::span<const std::string_view> names;
};

// Straight from a reader (a string, or {"name":null}); the variant's index.
std::size_t read_enum(Reader& reader, const EnumDesc& desc);
std::size_t enum_from_value(const Value& value, const EnumDesc& desc);

template <class E, const EnumDesc& D>
struct EnumCodec {
  static E read(Reader& r) { return static_cast<E>(read_enum(r, D)); }
  static E from_value(const Value& v) { return static_cast<E>(enum_from_value(v, D)); }
  static void write(Writer& w, E e) { w.string(D.names[static_cast<std::size_t>(e)]); }
};

}  // namespace brisvan::json

/*
 * Ties sample C++ types to their JSON form through constexpr tables, so tests can convert them
 * without hand-written code for each type. Member tables pair a key with a member pointer, variant
 * tables pair a tag with an alternative, and each json_codec overload names in its return type the
 * codec that joins a type to its description. The codec of a held type is declared before the
 * member table of its holder: Inner before OUTER_MEMBERS, Shape before WRAP_MEMBERS.
 */
#pragma once

// Small records that exercise every part of the record descriptions.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace brisvan::json::sample {

struct Inner {
  std::string a;
  std::uint64_t b = 0;
};
inline constexpr Member INNER_MEMBERS[] = {member<&Inner::a>("a"), member<&Inner::b>("b")};
inline constexpr RecordDesc INNER{"struct Inner", INNER_MEMBERS};

struct Outer {
  Uuid id;
  Inner inner;
  std::optional<std::int64_t> when;
  std::vector<std::string> tags;
  std::string note;
};

struct Shape {
  // No default member initializers in variant structs: the enclosing variant
  // would not be default-constructible with g++ 12.
  struct Circle {
    std::uint64_t r;
  };
  struct Square {};
  struct Poly {
    std::uint64_t n;
  };
  std::variant<Circle, Square, Poly> value;
};

struct Event {
  struct Wrap {
    Shape shape;
    std::uint64_t id;
  };
  struct Ping {};
  std::variant<Wrap, Ping> value;
};

enum class Color { Red, Green, Blue };
// Kept in enumerator order: Color::Blue has value 2 and is written as the entry at index 2,
// "blue". A new enumerator needs its name at the matching place.
inline constexpr std::string_view COLOR_NAMES[] = {"red", "green", "blue"};
inline constexpr EnumDesc COLOR{COLOR_NAMES};

RecordCodec<Inner, INNER> json_codec(Inner*);
EnumCodec<Color, COLOR> json_codec(Color*);

// Keys are written in table order. An empty note is still written, as "note":"", although it is
// the one member marked Presence::Default.
inline constexpr Member OUTER_MEMBERS[] = {
    member<&Outer::id>("id"),
    member<&Outer::inner>("inner"),
    member<&Outer::when>("when"),
    member<&Outer::tags>("tags"),
    member<&Outer::note>("note", Presence::Default),
};
inline constexpr RecordDesc OUTER{"struct Outer", OUTER_MEMBERS};

inline constexpr Member CIRCLE_MEMBERS[] = {member<&Shape::Circle::r>("r")};
inline constexpr Member POLY_MEMBERS[] = {member<&Shape::Poly::n>("n")};
// Circle passes Unknown::Refuse, while poly leaves that argument at its default.
inline constexpr VariantDesc SHAPE_VARIANTS[] = {
    struct_variant<Shape, Shape::Circle>(
        "circle", {"struct variant Shape::Circle", CIRCLE_MEMBERS, Unknown::Refuse}),
    unit_variant<Shape, Shape::Square>("square", "unit variant Shape::Square"),
    struct_variant<Shape, Shape::Poly>(
        "poly", {"struct variant Shape::Poly", POLY_MEMBERS}),
};
inline constexpr TaggedDesc SHAPE{"internally tagged enum Shape", SHAPE_VARIANTS};

RecordCodec<Outer, OUTER> json_codec(Outer*);
TaggedCodec<Shape, SHAPE> json_codec(Shape*);

// The held Shape carries its own tag, so a Wrap around a Square with id 0 becomes
// {"type":"wrap","shape":{"type":"square"},"id":0}.
inline constexpr Member WRAP_MEMBERS[] = {member<&Event::Wrap::shape>("shape"), member<&Event::Wrap::id>("id")};
inline constexpr VariantDesc EVENT_VARIANTS[] = {
    struct_variant<Event, Event::Wrap>(
        "wrap", {"struct variant Event::Wrap", WRAP_MEMBERS}),
    unit_variant<Event, Event::Ping>("ping", "unit variant Event::Ping"),
};
inline constexpr TaggedDesc EVENT{"internally tagged enum Event", EVENT_VARIANTS};

TaggedCodec<Event, EVENT> json_codec(Event*);

}  // namespace brisvan::json::sample

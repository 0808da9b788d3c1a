#pragma once

#include <exception>
#include <string>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "json/json.hpp"

namespace brisvan::records::test {

inline constexpr const char* U1 = "67e55044-10b1-426f-9247-bb680e5fe0c8";
inline constexpr const char* U2 = "a0b1c2d3-e4f5-4617-8899-aabbccddeeff";

// What a read gives: the record written back, or "error: " and the error chain.
template <class F>
std::string outcome(F&& read) {
  try {
    return read();
  } catch (const std::exception& e) {
    return "error: " + error_chain(e);
  }
}

// A record that the agent reads only from a buffered value, read from text.
template <class T>
T from_buffered_text(std::string_view text) {
  auto reader = json::Reader::bytes(as_bytes(text));
  auto value = json::parse_value(reader);
  json::expect_end(reader);
  return json::Codec<T>::from_value(value);
}

// One row of a reading table.
struct Case {
  std::string input;
  std::string expected;
};

}  // namespace brisvan::records::test
